/*
 * Shows the records of a dataset as rows and its visible fields as columns, and turns keys, clicks
 * and scroll bar moves into moves and edits of that dataset. The dataset answers through the data
 * link, whose notifications adjust the scroll bars and the editor and ask for a repaint. Painting
 * reads each row by pointing the link at its buffer for a moment. Typed text lives in the in-place
 * editor until commitEditor writes it through the field, so moves commit first and hide the editor
 * afterwards. Resizing the record window, counting and dropping an untouched new record are put
 * off while a database wait is under way.
 */
#include "DBGrid.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

#include "ConflictBox.h"
#include "FieldEditors.h"
#include "FindBar.h"
#include "Forms.h"
#include "GridAccessible.h"
#include "GridWidget.h"
#include "LayoutReader.h"
#include "WaitBar.h"

// ---- the data link ------------------------------------------------------------------------------

void TDBGrid::GridDataLink::ActiveChanged() { grid_->layoutChanged(); }
void TDBGrid::GridDataLink::LayoutChanged() { grid_->layoutChanged(); }

// The whole window may be new, so the horizontal bar is redone too; the rest is the same as for a
// move, where the distance passed is ignored.
void TDBGrid::GridDataLink::DataSetChanged()
{
    grid_->updateHorizontalScrollBar();
    DataSetScrolled(0);
}

// A move inside the record window: the rows and columns are as they were, so only the vertical
// scroll bar follows (this runs on every step of the cursor).
void TDBGrid::GridDataLink::DataSetScrolled(int)
{
    // While the link is editing, the editor belongs to the record being changed and stays.
    // Otherwise it is hidden without a commit, as it would now lie over another record.
    if (grid_->EditorMode() && !Editing()) grid_->hideEditor();
    grid_->updateVerticalScrollBar();
    grid_->positionEditor();
    grid_->invalidate();
    grid_->currentCellMaybeMoved();
}

void TDBGrid::GridDataLink::RecordCountChanged() { grid_->updateScrollBars(); }
void TDBGrid::GridDataLink::RecordChanged(const TField *) { grid_->invalidate(); }
void TDBGrid::GridDataLink::EditingChanged() { grid_->invalidate(); }
// May arrive from inside commitEditor's own write; Commit then returns false at once and nothing
// is written twice.
void TDBGrid::GridDataLink::UpdateData() { grid_->commitEditor(); }

// ---- the grid -----------------------------------------------------------------------------------

TDBGrid::TDBGrid(TComponent *Owner)
    : TWinControl(Owner), Canvas(&canvas_), dataLink_(this),
      layout_([this] { return TGridLayout::Shape{Options.Contains(dgTitles), Options.Contains(dgIndicator),
                                                 Options.Contains(dgColLines) || Options.Contains(dgRowLines)}; },
              columns_, [this] { return view_->deviceSize(); }),
      header_(layout_, TitleFont,
              TGridHeader::Hooks{[this] { return Options.Contains(dgColumnResize); },
                                 [this] {
                                     positionEditor();
                                     updateScrollBars();
                                     invalidate();
                                 },
                                 [this] { invalidate(); },
                                 [this](int dataCol) { titleClicked(dataCol); }})
{
    InstallGridAccessibility();
    // The layout's size hook reads view_ when it is called, so nothing may call that hook before
    // this line.
    view_ = new GridWidget(this);
    SetWidget(view_);
    ListenTo(view_->viewport());
    RegisterGridWidget(view_, this);
    editor_ = std::make_unique<TCellEditor>(
        view_->viewport(),
        TCellEditor::Hooks{[this](QKeyEvent *e) { return editorKey(e); }, [this] { CallGuarded([&] { focusLost(); }); },
                           [this] {
                               // The user's first change puts the record into edit; the text
                               // itself reaches the field only on commit.
                               CallGuarded([&] {
                                   if (!dataLink_.Editing()) dataLink_.Edit();
                               });
                           }});
    // One handler serves all datasets and each new grid sets it again. It captures nothing of this
    // grid, so it stays valid after the grid is gone.
    TDataSet::SetDefaultConflictHandler(
        [](TDataSet *, const TRecordConflict &conflict) { return AskRecordConflict(QApplication::activeWindow(), conflict); });
    auto *idle = new QTimer(view_);
    idle->setInterval(kOutsideChangeCheckMs);
    QObject::connect(idle, &QTimer::timeout, view_, [this] { checkOutsideChanges(); });
    idle->start();
    if (TWindowWaiter *waiter = TWindowWaiter::Instance()) waiter->AddIndicator(&waitIndicator_);
}

// Run by the timer made in the constructor. A round that is turned down is dropped, not queued,
// since the timer repeats.
void TDBGrid::checkOutsideChanges()
{
    // Not under an open editor or box: the record they are about must stay where it is. Not while
    // a wait for the database is under way either: the next look comes soon.
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active() || EditorMode() || QApplication::activeModalWidget() || !view_->isVisible() ||
        Waiting::Busy())
        return;
    try {
        ds->CheckOutsideChanges();
    } catch (const Exception &) {
        // A busy or unreadable file: the next look tries again, and a move by the user says why.
    }
}

TDBGrid::~TDBGrid()
{
    // The waiter keeps a plain pointer to this member, so it has to be taken out before the grid
    // goes.
    if (TWindowWaiter *waiter = TWindowWaiter::Instance()) waiter->RemoveIndicator(&waitIndicator_);
    // Detached while the editor, layout and view pointer still exist: the link's notifications
    // call back into the grid and use them.
    dataLink_.SetDataSource(nullptr);
}

// The editor is a child of this view's viewport, so focus in the editor also counts as focus in
// this grid when the waiter picks an indicator.
QWidget *TDBGrid::WaitIndicator::IndicatorWidget() const { return grid_->view_; }
void TDBGrid::WaitIndicator::ShowWait(const QString &where, const std::function<void()> &cancel)
{
    grid_->waitBar()->ShowWait(where, cancel);
}
void TDBGrid::WaitIndicator::HideWait()
{
    // Tests the pointer instead of calling waitBar(), which would make a bar only to hide it.
    if (grid_->waitBar_) grid_->waitBar_->HideWait();
}
void TDBGrid::WaitIndicator::SayCancelled(const QString &message) { grid_->waitBar()->SayCancelled(message); }

TWaitBar *TDBGrid::waitBar()
{
    if (!waitBar_) waitBar_ = new TWaitBar(view_);
    return waitBar_;
}

// The current record as a grid row, title included: with a title offset of 1, buffer record 3 is
// row 4. Without an open dataset it is the first row below the titles.
int TDBGrid::Row() const
{
    const TDataSet *ds = dataLink_.DataSet();
    const int current = ds && ds->Active() ? ds->CurrentRecord() : 0;
    return current + layout_.TitleOffset();
}

void TDBGrid::SetCol(int col) { moveCol(col); }

QString TDBGrid::CellText(int col, int row) const
{
    TColumn *column = layout_.Column(col);
    if (!column) return QString();
    if (row < layout_.TitleOffset()) return column->Title();
    auto &link = const_cast<GridDataLink &>(dataLink_);  // reading another buffer changes no state
    const int index = row - layout_.TitleOffset();
    if (index >= link.RecordCount()) return QString();
    // DisplayText reads whichever buffer the link points at, so the link is moved to the wanted
    // row and put back before returning. Callers see no move of the current record.
    const int saved = link.ActiveRecord();
    link.SetActiveRecord(index);
    const QString text = column->Field()->DisplayText();
    link.SetActiveRecord(saved);
    return text;
}

TField *TDBGrid::SelectedField() const
{
    const TColumn *column = layout_.Column(col_);
    return column ? column->Field() : nullptr;
}

int TDBGrid::VisibleRowCount() const { return layout_.VisibleRowCount(); }
int TDBGrid::VisibleColCount() const { return layout_.VisibleColCount(); }
TRect TDBGrid::CellRect(int col, int row) const { return layout_.CellRect(col, row); }
QPoint TDBGrid::CellAt(int x, int y) const { return layout_.CellAt(x, y, dataLink_.RecordCount()); }

// ---- columns and layout -------------------------------------------------------------------------

void TDBGrid::buildColumns()
{
    // Columns hold plain TField pointers, so the old ones go before the dataset is even looked at;
    // a closed dataset leaves the grid without columns.
    columns_.clear();
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    // This canvas is never given a painter; it serves only to measure text.
    TCanvas measure;
    *measure.Font = Font;
    // The unit for display widths below. With digits 7 pixels wide, a field of 10 digits asks for
    // 74 pixels, and a title 90 pixels wide raises that to 94.
    const int digit = measure.TextWidth(QStringLiteral("0"));
    *measure.Font = TitleFont;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField *field = ds->Fields(i);
        // Hidden fields get no column, so a column's index is not its field's index in the
        // dataset.
        if (!field->Visible) continue;
        auto column = std::make_unique<TColumn>(field);
        column->Font = Font;
        column->Color = Color;
        // Display width in digits plus 4, widened to the title text plus 4.
        column->Width = std::max(field->DisplayWidth() * digit + 4, measure.TextWidth(column->Title()) + 4);
        columns_.push_back(std::move(column));
    }
    showView();
}

// Rebuilds what depends on the fields, fonts and options. The order matters: the heights decide
// how many rows are visible and so how many records are buffered, and the columns must exist
// before the current column is clamped and the scroll bars are set.
void TDBGrid::layoutChanged()
{
    // Hidden, not committed: the columns, and the fields behind them, may be about to change.
    hideEditor();
    TCanvas measure;
    *measure.Font = Font;
    // drawCell starts the text 2 pixels below the top, so 3 extra leave one free below it: text 14
    // high makes a row of 17.
    layout_.rowHeight = measure.TextHeight(QStringLiteral("Wg")) + 3;
    *measure.Font = TitleFont;
    layout_.titleHeight = measure.TextHeight(QStringLiteral("Wg")) + 4;
    buildColumns();
    // std::clamp needs an upper bound that is not below the lower one; the inner max keeps that
    // true when there are no columns.
    col_ = std::clamp(col_, layout_.FirstCol(), std::max(layout_.FirstCol(), layout_.LastCol()));
    layout_.leftCol = layout_.FirstCol();
    updateRowCount();
    updateScrollBars();
    invalidate();
}

void TDBGrid::updateRowCount()
{
    // More rows may need fetching: not in the middle of a wait, where a resize may come.
    if (Waiting::Busy()) return Waiting::WhenIdle(view_, [this] { CallGuarded([&] { updateRowCount(); }); });
    // The link buffers as many records as there are visible rows, a rule CheckGeometry tests. The
    // current record may land in another row, so the editor is placed again afterwards.
    dataLink_.SetBufferCount(VisibleRowCount());
    positionEditor();
}

void TDBGrid::updateScrollBars()
{
    updateVerticalScrollBar();
    updateHorizontalScrollBar();
}

void TDBGrid::updateHorizontalScrollBar()
{
    // Changing the range or value makes Qt report a scroll. The flag lets horizontalScroll ignore
    // it; otherwise it would close the editor.
    scrollBarsUpdating_ = true;
    QScrollBar *h = view_->horizontalScrollBar();
    // The bar counts columns, not pixels, so a single column has nowhere to scroll, however wide
    // it is. Equal ends of the range then mean nothing to scroll.
    const bool overflow = layout_.ContentWidth() > layout_.Viewport().width() && ColumnCount() > 1;
    h->setRange(layout_.FirstCol(), overflow ? layout_.LastCol() : layout_.FirstCol());
    h->setPageStep(1);
    h->setValue(layout_.leftCol);
    scrollBarsUpdating_ = false;
}

void TDBGrid::updateVerticalScrollBar()
{
    scrollBarsUpdating_ = true;
    QScrollBar *v = view_->verticalScrollBar();
    TDataSet *ds = dataLink_.DataSet();
    if (ds && ds->Active() && !ds->IsEmpty()) {
        const int recNo = ds->RecNo();
        // Counting a large table takes a while: the rows are painted first, the count comes right after.
        const int count = ds->RecordCountKnown() ? ds->RecordCount() : std::max(v->maximum() + 1, recNo);
        // Slider positions are record numbers less one: 500 records give 0 to 499. Until the count
        // is known the range only grows: a maximum of 99 and record 150 give 0 to 149.
        v->setRange(0, std::max(0, count - 1));
        v->setPageStep(VisibleRowCount());
        // Without a usable record number the slider is left where it is.
        if (recNo > 0) v->setValue(recNo - 1);
    } else {
        v->setRange(0, 0);
    }
    scrollBarsUpdating_ = false;
}

void TDBGrid::scrollToCol()
{
    // A reference, so each step of the loop below changes what CellRect answers for the current
    // column.
    int &left = layout_.leftCol;
    if (col_ < left) left = col_;
    // Move the left column right until the current column fits, or is the left column.
    while (left < col_ && layout_.CellRect(col_, layout_.TitleOffset()).right() >= layout_.Viewport().width()) ++left;
    updateScrollBars();
}

// Only asks for a repaint; several calls before Qt gets round to painting end in one paint.
void TDBGrid::invalidate() { view_->viewport()->update(); }

// ---- painting -----------------------------------------------------------------------------------

void TDBGrid::paint(QPainter &painter, const QRect &)
{
    canvas_.Begin(&painter);
    // However painting ends, even by an exception from the handler, field reads go back to the
    // current record: an editor opened next must show and change the same record.
    const int saved = dataLink_.ActiveRecord();
    struct Done
    {
        TDBGrid *grid;
        int saved;
        ~Done()
        {
            // Undoes the row changes made by paintRecord, also when an exception leaves paint
            // early.
            grid->dataLink_.SetActiveRecord(saved);
            grid->canvas_.End();
        }
    } done{this, saved};

    const QSize size = layout_.Viewport();
    canvas_.Brush->Color = Color;
    canvas_.FillRect(TRect(QPoint(0, 0), size));

    const int firstCol = layout_.leftCol;
    const int lastCol = layout_.LastVisibleCol();
    header_.Paint(canvas_);
    const int rows = dataLink_.RecordCount();
    // Stops at the first row that begins below the viewport; one that is cut off at the bottom is
    // still painted.
    for (int i = 0; i < rows && layout_.RowTop(i + layout_.TitleOffset()) < size.height(); ++i) paintRecord(i, firstCol, lastCol);
    dataLink_.SetActiveRecord(saved);  // before the lines: nothing below reads fields

    TDataSet *ds = dataLink_.DataSet();
    // The flag keeps the paints that come before the count from each scheduling another one.
    if (ds && ds->Active() && !ds->RecordCountKnown() && !countScheduled_) {
        // After the first paint: a count in the background, which fills in the scroll bar when it comes.
        countScheduled_ = true;
        // Two steps: the timer lets this paint finish first, and WhenIdle then sits out a wait for
        // the database.
        QTimer::singleShot(0, view_, [this] {
            Waiting::WhenIdle(view_, [this] {
                // Lowered before the request, so a later paint can schedule again if this one
                // brings no count.
                countScheduled_ = false;
                CallGuarded([&] {
                    // The dataset is fetched afresh, as it may have been closed or exchanged since
                    // the paint.
                    if (TDataSet *d = dataLink_.DataSet(); d && d->Active() && d->RequestRecordCount()) updateScrollBars();
                });
            });
        });
    }
    paintLines(rows, firstCol, lastCol);
}

// Paints the indicator and the visible cells of one buffered record. The link stays pointed at
// that record throughout, so fields read by an OnDrawColumnCell handler give its values; paint
// puts the link back after the last row.
void TDBGrid::paintRecord(int index, int firstCol, int lastCol)
{
    const TDataSet *ds = dataLink_.DataSet();
    // -1 equals no index, so without an open dataset no row is drawn as current.
    const int current = ds && ds->Active() ? ds->CurrentRecord() : -1;
    const bool focused = view_->hasFocus();
    const bool editing = EditorMode();
    const int row = index + layout_.TitleOffset();
    dataLink_.SetActiveRecord(index);
    if (Options.Contains(dgIndicator)) {
        const TRect indicator = layout_.CellRect(0, row);
        PaintFixedCell(canvas_, indicator, TitleFont, QString());
        if (index == current) paintIndicator(indicator.top());
    }
    for (int c = firstCol; c <= lastCol; ++c) {
        TColumn *column = layout_.Column(c);
        // Handlers get the column counted from the first data column: with FirstCol at 1, grid
        // column 3 is data column 2.
        const int dataCol = c - layout_.FirstCol();
        const TRect r = layout_.CellRect(c, row);
        TGridDrawState state;
        const bool selected = index == current && c == col_;
        if (selected) state << gdSelected;
        if (selected && focused) state << gdFocused;
        *canvas_.Font = column->Font;
        canvas_.Brush->Color = column->Color;
        // Under an open editor the cell keeps its ordinary colours. Without the focus it is
        // highlighted only if dgAlwaysShowSelection is set.
        if (selected && (focused || Options.Contains(dgAlwaysShowSelection)) && !editing) {
            canvas_.Brush->Color = clHighlight;
            canvas_.Font->Color = clHighlightText;
        }
        // With a handler the default drawing is held back. If the handler calls
        // DefaultDrawColumnCell for this same rectangle, the held drawing is cancelled; if it
        // takes the canvas's painter, the held drawing is carried out first; if it does neither,
        // the flush below carries it out. Text the handler draws anew is thus not drawn twice.
        if (DefaultDrawing && OnDrawColumnCell) {
            pendingCell_ = {};
            pendingCell_.grid = this;
            pendingCell_.rect = r;
            pendingCell_.dataCol = dataCol;
            pendingCell_.column = column;
            pendingCell_.state = state;
            // Copies, because the handler may change the canvas's font and brush before the held
            // drawing is carried out.
            pendingCell_.font = *canvas_.Font;
            pendingCell_.brush = canvas_.Brush->Color;
            canvas_.Defer(&pendingCell_);
            OnDrawColumnCell(this, r, dataCol, column, state);
            canvas_.FlushDeferred();
        } else {
            // With DefaultDrawing off, the cell shows just what the handler draws.
            if (DefaultDrawing) DefaultDrawColumnCell(r, dataCol, column, state);
            if (OnDrawColumnCell) OnDrawColumnCell(this, r, dataCol, column, state);
        }
        // Last, so that neither the default drawing nor the handler's covers it.
        if (DefaultDrawing && selected && focused && !editing) canvas_.DrawFocusRect(r);
    }
}

// Runs after all the records are painted, so that cells do not paint over the lines.
void TDBGrid::paintLines(int rows, int firstCol, int lastCol)
{
    // Between the data cells; the fixed cells drew their own edges.
    const QSize size = layout_.Viewport();
    const int lw = layout_.LineWidth();
    if (!lw) return;
    canvas_.Pen->Color = clSilver;
    const int top = layout_.DataTop();
    // Includes the line below the last row: a top of 100, a height of 17 and a line of 1 give 117,
    // the same y at which the row line is drawn.
    const int bottom = rows > 0 ? layout_.RowTop(rows - 1 + layout_.TitleOffset()) + layout_.rowHeight - 1 + lw : top;
    if (rows > 0 && Options.Contains(dgColLines))
        for (int c = firstCol; c <= lastCol; ++c) {
            // One past the cell's right edge, the gap the layout leaves between columns.
            const int x = layout_.CellRect(c, layout_.TitleOffset()).right() + 1;
            canvas_.Line(x, top, x, std::min(bottom, size.height()));
        }
    if (Options.Contains(dgRowLines)) {
        const int right = lastCol >= firstCol ? layout_.CellRect(lastCol, layout_.TitleOffset()).right() + 1
                                              : layout_.IndicatorWidth();
        for (int i = 0; i < rows; ++i) {
            const int y = layout_.RowTop(i + layout_.TitleOffset()) + layout_.rowHeight;
            if (y >= size.height()) break;
            canvas_.Line(layout_.IndicatorWidth(), y, right, y);
        }
    }
}

void TDBGrid::paintIndicator(int y)
{
    QPainter *p = canvas_.Painter();
    const TDataSet *ds = dataLink_.DataSet();
    const QRect r(0, y, layout_.IndicatorWidth(), layout_.rowHeight);
    const QPoint c = r.center();
    // The marks are drawn for the design's indicator width and grow with it.
    const auto u = [&](int units) { return MulDiv(units, layout_.indicatorWidth, kIndicatorWidth); };
    // Saved and restored around the marks, so their pen, brush and render hint do not leak into
    // the cells drawn next.
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    // Width 0 is Qt's cosmetic pen, one pixel under any scaling. Wider pens begin when u(1)
    // reaches 2, as at twice the design width, where u(4) is 8.
    p->setPen(QPen(ColorToQColor(clWindowText), std::max(1, u(1)) == 1 ? 0 : u(1)));
    p->setBrush(ColorToQColor(clWindowText));
    switch (ds ? ds->State() : dsInactive) {
    case dsEdit:  // an I-beam: the record is being changed
        p->drawLine(c.x(), c.y() - u(4), c.x(), c.y() + u(4));
        p->drawLine(c.x() - u(2), c.y() - u(4), c.x() + u(2), c.y() - u(4));
        p->drawLine(c.x() - u(2), c.y() + u(4), c.x() + u(2), c.y() + u(4));
        break;
    case dsInsert:  // an asterisk: a new record
        p->drawLine(c.x() - u(3), c.y(), c.x() + u(3), c.y());
        p->drawLine(c.x(), c.y() - u(3), c.x(), c.y() + u(3));
        p->drawLine(c.x() - u(2), c.y() - u(2), c.x() + u(2), c.y() + u(2));
        p->drawLine(c.x() - u(2), c.y() + u(2), c.x() + u(2), c.y() - u(2));
        break;
    default: {  // an arrow: the current record
        QPainterPath arrow;
        arrow.moveTo(c.x() - u(2), c.y() - u(4));
        arrow.lineTo(c.x() + u(2), c.y());
        arrow.lineTo(c.x() - u(2), c.y() + u(4));
        arrow.closeSubpath();
        p->drawPath(arrow);
    }
    }
    p->restore();
}

// Can run in the middle of the handler's own drawing, so the handler's font and brush are put back
// afterwards. FlushDeferred clears its pointer before calling this, which keeps the drawing done
// here from starting it again.
void TDBGrid::PendingCell::Draw()
{
    // In the colours the grid had prepared, whatever the handler has set since.
    const TFont handlerFont = *grid->canvas_.Font;
    const TColor handlerBrush = grid->canvas_.Brush->Color;
    *grid->canvas_.Font = font;
    grid->canvas_.Brush->Color = brush;
    grid->drawCell(rect, column);
    *grid->canvas_.Font = handlerFont;
    grid->canvas_.Brush->Color = handlerBrush;
}

// Uses the canvas's font and brush as they are now: a handler that sets a colour and then calls
// this gets the cell in that colour. For another rectangle, the held-back cell stays pending and
// is drawn first.
void TDBGrid::DefaultDrawColumnCell(const TRect &Rect, int, TColumn *Column, TGridDrawState)
{
    // Drawing the very cell the grid holds back covers it: the held-back drawing is not needed.
    if (canvas_.Deferred() == &pendingCell_ && Rect == pendingCell_.rect) canvas_.Defer(nullptr);
    drawCell(Rect, Column);
}

namespace {
// The start of text that fits width with "..." after it, never splitting a surrogate pair.
QString elided(const QString &text, int width, const std::function<int(const QString &)> &textWidth)
{
    const QString dots = QStringLiteral("...");
    // Widths grow with the length: halve the range.
    qsizetype low = 0, high = text.size();
    // low is the longest length known to fit, or 0. Rounding mid up makes sure the range shrinks:
    // with low 4 and high 5, mid is 5, where rounding down would give 4 again and again.
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (textWidth(text.left(mid) + dots) <= width) low = mid;
        else high = mid - 1;
    }
    if (low > 0 && text[low - 1].isHighSurrogate()) --low;
    // When not even one character fits, the dots alone come back, and TextRect clips them to the
    // cell.
    return text.left(low) + dots;
}
}

void TDBGrid::drawCell(const TRect &Rect, TColumn *Column)
{
    QString text = Column && Column->Field() ? Column->Field()->DisplayText() : QString();
    const TAlignment alignment = Column ? Column->Alignment() : taLeftJustify;
    // What does not fit loses its end, never its start: a number too wide keeps its leading digits.
    const int room = alignment == taLeftJustify ? Rect.width() - 2 : alignment == taRightJustify ? Rect.width() - 3 : Rect.width();
    // TextFits can often answer without laying out the text; only text that fails it pays for the
    // repeated measuring in elided.
    if (!canvas_.TextFits(text, room))
        text = elided(text, room, [&](const QString &t) { return canvas_.TextWidth(t); });
    int x = Rect.left() + 2;
    switch (alignment) {
    // Measured here again, as the text may have been shortened. In a cell 60 wide starting at 100,
    // text 30 wide begins at 127 and leaves 3 pixels free on the right.
    case taRightJustify: x = Rect.left() + Rect.width() - 3 - canvas_.TextWidth(text); break;
    case taCenter: x = Rect.left() + (Rect.width() - canvas_.TextWidth(text)) / 2; break;
    case taLeftJustify: break;
    }
    canvas_.TextRect(Rect, x, Rect.top() + 2, text);
}

// ---- keyboard -----------------------------------------------------------------------------------

TDBGrid::Action TDBGrid::actionFor(int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // Both the grid and the open editor look keys up here. A modifier counts only where a case
    // tests it, so Shift with Down is still Down.
    switch (key) {
    case Qt::Key_Up: return Action::Up;
    case Qt::Key_Down: return Action::Down;
    case Qt::Key_PageUp: return Action::PageUp;
    case Qt::Key_PageDown: return Action::PageDown;
    case Qt::Key_Home: return ctrl ? Action::FirstRecord : Action::FirstCol;
    case Qt::Key_End: return ctrl ? Action::LastRecord : Action::LastCol;
    case Qt::Key_Left: return Action::Left;
    case Qt::Key_Right: return Action::Right;
    // Ctrl is tested before Shift, so Ctrl+Shift+Insert copies.
    case Qt::Key_Insert: return ctrl ? Action::Copy : shift ? Action::Paste : Action::InsertRecord;
    // Plain Delete has no action here, which leaves it to the editor as a text key.
    case Qt::Key_Delete: return ctrl ? Action::DeleteRecord : Action::None;
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter: return Action::EditCell;
    case Qt::Key_Escape: return Action::Escape;
    case Qt::Key_F3: return shift ? Action::FindPrevious : Action::FindNext;
    case Qt::Key_F: return ctrl ? Action::Find : Action::None;
    case Qt::Key_C: return ctrl ? Action::Copy : Action::None;
    case Qt::Key_V: return ctrl ? Action::Paste : Action::None;
    default: return Action::None;
    }
}

void TDBGrid::keyDown(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    // Actions come before text, so only a key without one can start typing into the cell.
    if (const Action action = actionFor(key, modifiers); action != Action::None) return apply(action);
    if (text.isEmpty() || !QChar::isPrint(text.toUcs4().value(0)) || (modifiers & Qt::ControlModifier)) return;  // an emoji is one key
    // Raises for a dataset that cannot be changed, where canEditCell below would just answer no.
    if (Options.Contains(dgEditing)) ds->CheckCanModify();  // typing into a read-only file says so
    if (canEditCell()) showEditor(&text);
}

// The result goes back through the editor's event filter: true means the line edit never sees the
// key.
bool TDBGrid::editorKey(QKeyEvent *e)
{
    // The editor keeps what edits its text: its own copy and paste, Home, End and Delete, and Left
    // and Right inside the text. Everything else is the grid's.
    const Action action = actionFor(e->key(), e->modifiers());
    switch (action) {
    case Action::None:
    case Action::Copy:
    case Action::Paste:
    case Action::FirstCol:
    // Only the plain Home and End: with Ctrl they are FirstRecord and LastRecord, and go on to the
    // grid.
    case Action::LastCol: return false;
    case Action::Left:
        if (!editor_->AtStart()) return false;
        break;
    case Action::Right:
        if (!editor_->AtEnd()) return false;
        break;
    default: break;
    }
    CallGuarded([&] { apply(action); });
    return true;
}

bool TDBGrid::untouchedAppend() const
{
    const TDataSet *ds = dataLink_.DataSet();
    // Both Modified and Changed are asked, because typed text stays in the editor, unknown to the
    // dataset, until it is committed.
    return ds && ds->State() == dsInsert && !ds->Modified() && !editor_->Changed() && ds->Eof();
}

void TDBGrid::apply(Action action)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    const int firstCol = layout_.FirstCol(), lastCol = layout_.LastCol();
    const bool canAppend = Options.Contains(dgEditing) && ds->CanModify();
    switch (action) {
    case Action::None: return;
    case Action::Up:
        // Up from an untouched new record drops it; the cancel takes the place of the move.
        if (untouchedAppend()) {
            hideEditor();
            ds->Cancel();
        } else
            moveBy(-1);
        return;
    case Action::Down:
        if (untouchedAppend()) return;  // it stays the only new record
        moveBy(1);
        if (ds->Eof() && canAppend) ds->Append();  // Down past the last record appends one
        return;
    case Action::PageUp: return moveBy(-VisibleRowCount());
    case Action::PageDown: return moveBy(VisibleRowCount());
    case Action::FirstRecord:
        // The commit inside may raise on text the field refuses, and the cursor then stays on this
        // record. The other jumps close the editor first for the same reason.
        closeEditor();
        return ds->First();
    case Action::LastRecord:
        closeEditor();
        return ds->Last();
    case Action::FirstCol: return moveCol(firstCol);
    case Action::LastCol: return moveCol(lastCol);
    case Action::Left: return moveCol(std::max(firstCol, col_ - 1));
    case Action::Right: return moveCol(std::min(lastCol, col_ + 1));
    case Action::InsertRecord:
        if (!Options.Contains(dgEditing)) return;
        ds->CheckCanModify();
        closeEditor();
        return ds->Insert();
    case Action::DeleteRecord:
        if (!Options.Contains(dgEditing) || ds->IsEmpty()) return;
        ds->CheckCanModify();  // before asking, not after
        if (Options.Contains(dgConfirmDelete)) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                            QMessageBox::Ok | QMessageBox::Cancel, view_);
            box.setDefaultButton(QMessageBox::Cancel);
            if (box.exec() != QMessageBox::Ok) return;
        }
        // Hidden without a commit: text typed into a record about to be deleted is not written.
        hideEditor();
        return ds->Delete();
    case Action::EditCell:
        // The same key opens and closes: with the editor up, it commits the text and closes.
        if (EditorMode()) return closeEditor();
        if (Options.Contains(dgEditing)) ds->CheckCanModify();
        // Memos and pictures open a box of their own; only other fields get the in-place editor.
        if (!editBlobField()) showEditor(nullptr);
        return;
    case Action::Escape:
        if (editor_->Changed()) {  // the first Escape takes back the text, the second the record
            // Leaves the dataset in whatever state it is in. With the editor hidden, Changed() is
            // false, so the next Escape takes the other branch and cancels the record.
            editor_->Revert();
            hideEditor();
        } else {
            hideEditor();
            if (ds->State() == dsEdit || ds->State() == dsInsert) ds->Cancel();
        }
        return;
    case Action::Find: return findBar()->Open();
    case Action::FindNext: return findBar()->FindAgain(true);
    case Action::FindPrevious: return findBar()->FindAgain(false);
    case Action::Copy: return copyCell();
    case Action::Paste: return pasteIntoCell();
    }
}

// Answers false when Tab is not the grid's to handle. Otherwise cells are walked in reading order:
// past the last column to the first of the next record, and backwards likewise.
bool TDBGrid::tabKey(bool forward)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!Options.Contains(dgTabs) || !ds || !ds->Active() || ColumnCount() == 0) return false;
    const int firstCol = layout_.FirstCol(), lastCol = layout_.LastCol();
    if (forward) {
        if (col_ < lastCol) return moveCol(col_ + 1), true;
        if (untouchedAppend()) return true;  // it stays the only new record
        moveBy(1);
        if (ds->Eof() && Options.Contains(dgEditing) && ds->CanModify()) ds->Append();
        // After the move, so that text refused by the field raises first and the column stays as
        // well.
        moveCol(firstCol);
    } else {
        if (col_ > firstCol) return moveCol(col_ - 1), true;
        if (untouchedAppend()) {
            hideEditor();
            ds->Cancel();
        } else
            moveBy(-1);
        moveCol(lastCol);
    }
    return true;
}

void TDBGrid::moveBy(int distance)
{
    commitEditor();  // raises on text that does not convert: nothing moves then
    dataLink_.MoveBy(distance);
    // Only after the move: one that raises leaves the editor open with its text.
    hideEditor();
}

void TDBGrid::moveCol(int col)
{
    // Without columns the bounds of the clamp below could be reversed, which std::clamp does not
    // allow.
    if (ColumnCount() == 0) return;
    col = std::clamp(col, layout_.FirstCol(), layout_.LastCol());
    if (col == col_) return;
    // Before col_ changes, since the selected field and the editor's place follow from col_. If
    // the commit raises, the column stays.
    closeEditor();
    col_ = col;
    scrollToCol();
    invalidate();
    currentCellMaybeMoved();
}

// Called from several paths, some of which leave the cell where it was; comparing with the last
// cell announced reports a move just once.
void TDBGrid::currentCellMaybeMoved()
{
    const TDataSet *ds = dataLink_.DataSet();
    const std::pair<int, int> cell(ds && ds->Active() ? ds->RecNo() : 0, col_);
    if (cell == announcedCell_) return;
    // Stored before the notification, so a call that comes back here during it does not announce
    // the same cell again.
    announcedCell_ = cell;
    NotifyCurrentCellMoved(this);
}

// ---- the clipboard ------------------------------------------------------------------------------

void TDBGrid::copyCell()
{
    const TField *field = SelectedField();
    if (!field || dataLink_.RecordCount() == 0) return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (field->DataType() == ftGraphic) {
        QImage image;
        // Bytes that do not decode as a picture leave the clipboard as it was.
        if (image.loadFromData(field->Value().toByteArray())) clipboard->setImage(image);
        return;
    }
    // A memo's text, else what the cell shows.
    clipboard->setText(field->DataType() == ftMemo ? field->AsString() : field->DisplayText());
}

void TDBGrid::pasteIntoCell()
{
    TField *field = SelectedField();
    TDataSet *ds = dataLink_.DataSet();
    if (!field || !Options.Contains(dgEditing)) return;
    // ds needs no test of its own: a selected field comes from a column, and columns are built
    // only for an open dataset.
    ds->CheckCanModify();
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data) return;
    if (field->DataType() == ftMemo || field->DataType() == ftGraphic) {
        if (field->ReadOnly) return;
        QByteArray bytes;
        if (field->DataType() == ftGraphic) {
            const QImage image = qvariant_cast<QImage>(data->imageData());
            if (image.isNull()) return;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // Whatever format the clipboard offered, the field receives the picture as PNG bytes.
            image.save(&buffer, "PNG");
        } else if (!data->hasText()) {
            return;
        }
        // Asked for only once the clipboard has proved usable, so a paste with nothing to give
        // does not put the record into edit.
        if (!dataLink_.Edit()) return;
        if (field->DataType() == ftMemo) field->SetAsString(data->text());
        else field->SetValue(bytes);
        invalidate();
        return;
    }
    // Into the cell as if typed: one line, through the editor's limit, converted when the cell is left.
    QString text = data->text();
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    // Breaks at the end are already gone, so they leave no trailing space. "\r\n" goes before "\n"
    // to become one space, not two characters: "12\r\n34\r\n" ends up as "12 34".
    text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (!text.isEmpty() && canEditCell()) showEditor(&text);
}

// ---- mouse and scroll bars ----------------------------------------------------------------------

void TDBGrid::mouseDown(int x, int y, bool doubleClick)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    if (header_.MouseDown(x, y)) return;  // an edge's drag or a title's click
    const QPoint cell = CellAt(x, y);
    if (cell.y() < layout_.TitleOffset()) return;  // the title row's corner, or no cell
    // Worked out before the moves below, which make the clicked cell the current one and would
    // make this true for any data cell.
    const bool sameCell = cell.y() == Row() && cell.x() == col_;
    moveToRow(cell.y());
    // A click on the indicator moves the record but keeps the column.
    const bool dataCell = layout_.IsDataCol(cell.x());
    if (dataCell) moveCol(cell.x());
    // Tried before the in-place editor; true means the field's own box was shown, whether or not
    // anything was changed.
    if (doubleClick && dataCell && editBlobField()) return;
    if ((doubleClick || sameCell) && dataCell) showEditor(nullptr);
}

void TDBGrid::moveToRow(int row)
{
    // A click in the current row must not commit or hide an open editor.
    if (row == Row()) return;
    // By the record clicked, not by distance: leaving an insert may move the rows.
    commitEditor();
    // Back from grid row to buffer index: row 4 under a title offset of 1 is buffer record 3.
    dataLink_.DataSet()->MoveToBuffer(row - layout_.TitleOffset());
    hideEditor();
}

void TDBGrid::contextMenu(int x, int y, const QPoint &globalPos)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    const QPoint cell = CellAt(x, y);
    if (cell.y() < layout_.TitleOffset() || !layout_.IsDataCol(cell.x())) return;
    moveToRow(cell.y());  // the cell clicked becomes the current one, as with the left button
    moveCol(cell.x());
    QMenu menu(view_);
    QAction *copy = menu.addAction(QStringLiteral("&Copy"));
    QAction *paste = menu.addAction(QStringLiteral("&Paste"));
    paste->setEnabled(Options.Contains(dgEditing) && ds->CanModify());
    menu.addSeparator();
    QAction *ascending = menu.addAction(QStringLiteral("Sort &Ascending"));
    QAction *descending = menu.addAction(QStringLiteral("Sort &Descending"));
    QAction *keyOrder = menu.addAction(QStringLiteral("&Key Order"));
    keyOrder->setEnabled(ds->View().Ordered());
    menu.addSeparator();
    QAction *only = menu.addAction(QStringLiteral("Show &Only This Value"));
    QAction *all = menu.addAction(QStringLiteral("Show A&ll Records"));
    all->setEnabled(ds->View().Filtered());
    // An index among the grid's columns, as SortBy takes it, not among the dataset's fields.
    const int dataCol = cell.x() - layout_.IndicatorOffset();
    // Returns null when the menu is dismissed, and then none of the branches below matches.
    QAction *chosen = menu.exec(globalPos);
    if (chosen == copy) copyCell();
    else if (chosen == paste) pasteIntoCell();
    else if (chosen == ascending) SortBy(dataCol, smAscending);
    else if (chosen == descending) SortBy(dataCol, smDescending);
    else if (chosen == keyOrder) SortBy(dataCol, smNone);
    else if (chosen == only) ShowOnlyCurrentValue();
    else if (chosen == all) ShowAllRecords();
}

void TDBGrid::mouseDrag(int x) { header_.MouseDrag(x); }

void TDBGrid::mouseUp(int x, int y, bool leftButton) { header_.MouseUp(x, y, leftButton); }

// Three records for each step, upwards for positive steps: 2 steps move by -6.
void TDBGrid::wheel(int steps) { moveBy(-steps * 3); }

void TDBGrid::scrollAction(int action, int sliderValue)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: moveBy(1); break;
    case QAbstractSlider::SliderSingleStepSub: moveBy(-1); break;
    case QAbstractSlider::SliderPageStepAdd: moveBy(VisibleRowCount()); break;
    case QAbstractSlider::SliderPageStepSub: moveBy(-VisibleRowCount()); break;
    case QAbstractSlider::SliderToMinimum: closeEditor(); ds->First(); break;
    case QAbstractSlider::SliderToMaximum: closeEditor(); ds->Last(); break;
    // The reverse of updateVerticalScrollBar, which shows record n at position n - 1.
    case QAbstractSlider::SliderMove: closeEditor(); ds->SetRecNo(sliderValue + 1); break;
    default: break;
    }
    // The bar shows the current record, whatever Qt made of the action.
    QMetaObject::invokeMethod(view_, [this] { updateScrollBars(); }, Qt::QueuedConnection);
}

void TDBGrid::horizontalScroll(int value)
{
    // Turns away the changes that updateHorizontalScrollBar itself makes.
    if (scrollBarsUpdating_ || value == layout_.leftCol) return;
    closeEditor();
    layout_.leftCol = value;
    // The current column is pulled along, as it must not lie left of the first one shown. The
    // editor was closed above because its cell may change here.
    col_ = std::max(col_, layout_.leftCol);
    invalidate();
}

void TDBGrid::focusLost()
{
    // Dropping the new record re-reads the window: not in the middle of a wait.
    if (Waiting::Busy()) return Waiting::WhenIdle(view_, [this] { CallGuarded([&] { focusLost(); }); });
    // Read when this runs, which may be after a wait. Focus that is now in the view or a child of
    // it, such as the editor, has not left the grid.
    QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == view_ || view_->isAncestorOf(focus))) return;
    TDataSet *ds = dataLink_.DataSet();
    // The new record is dropped only if nothing was entered, either in the dataset or in the
    // editor's text.
    if (Options.Contains(dgCancelOnExit) && ds && ds->State() == dsInsert && !ds->Modified() && !editor_->Changed()) {
        hideEditor();
        ds->Cancel();
    }
}

// ---- the in-place editor ------------------------------------------------------------------------

bool TDBGrid::EditorMode() const { return editor_->Visible(); }

QString TDBGrid::EditorText() const { return editor_->Text(); }

void TDBGrid::SetEditorMode(bool on)
{
    if (on) showEditor(nullptr);
    else closeEditor();
}

// If the commit raises, the hide is not reached, and the text stays open to be corrected.
void TDBGrid::closeEditor()
{
    commitEditor();
    hideEditor();
}

// Answers quietly where CheckCanModify would raise, so it can be asked on any click.
bool TDBGrid::canEditCell() const
{
    const TDataSet *ds = dataLink_.DataSet();
    if (!Options.Contains(dgEditing) || !ds || !ds->Active() || !ds->CanModify()) return false;
    const TField *field = SelectedField();
    return field && field->EditableInPlace() && !field->ReadOnly;
}

void TDBGrid::showEditor(const QString *typed)
{
    if (!canEditCell()) return;
    // Typed text is a change already, so the edit has to be granted first. Opened with the field's
    // own text, the editor starts the edit at the user's first change instead.
    if (typed && !dataLink_.Edit()) return;
    QFont font = Font.ToQFont();
    // Font heights are device pixels while the widget works in logical ones: -22 at a ratio of 2
    // becomes 11. The lower bound is there because Qt refuses a pixel size of 0.
    font.setPixelSize(std::max(1, int(std::lround(std::abs(Font.Height) / view_->dpr()))));
    editor_->Show(SelectedField(), typed, editorRect(), font);
    invalidate();
}

// True for any memo or picture field, even when it is read-only or left unchanged, so that callers
// do not go on to the in-place editor.
bool TDBGrid::editBlobField()
{
    TField *field = SelectedField();
    if (!field || (field->DataType() != ftMemo && field->DataType() != ftGraphic)) return false;
    TDataSet *ds = dataLink_.DataSet();
    const bool readOnly = !Options.Contains(dgEditing) || !ds->CanModify() || field->ReadOnly;
    const QString title = field->DisplayLabel();
    // Written through the field like typing, so the grid posts it on leaving the row as usual.
    if (field->DataType() == ftMemo) {
        // The edit begins only after the box has returned a different text; just looking leaves
        // the record alone.
        if (const auto text = EditMemoText(view_, title, field->AsString(), readOnly); text && *text != field->AsString())
            if (dataLink_.Edit()) field->SetAsString(*text);
    } else if (const auto data = EditPicture(view_, title, field->Value().toByteArray(), readOnly);
               data && *data != field->Value().toByteArray()) {
        if (dataLink_.Edit()) field->SetValue(*data);
    }
    invalidate();
    return true;
}

TFindBar *TDBGrid::findBar()
{
    if (!findBar_) findBar_ = new TFindBar(this, view_);
    return findBar_;
}

// Never writes the text; callers that want to keep it commit first. The view takes the focus back
// if the editor had it.
void TDBGrid::hideEditor()
{
    if (!EditorMode()) return;
    editor_->Hide(view_);
    invalidate();
}

// The edit is started from inside Commit, which calls back only for a changed text, so walking
// through cells with the editor open does not put records into edit.
bool TDBGrid::commitEditor()
{
    return editor_->Commit([this] {
        if (!dataLink_.Editing()) dataLink_.Edit();
    });
}

void TDBGrid::positionEditor()
{
    if (!EditorMode()) return;
    // The current cell has no visible area: the editor is hidden and its text is not written.
    if (layout_.CellRect(col_, Row()).isEmpty()) return hideEditor();
    editor_->Place(editorRect());
}

// The layout works in device pixels and Qt widgets in logical ones, hence the conversion of all
// four values.
QRect TDBGrid::editorRect() const
{
    const TRect r = layout_.CellRect(col_, Row());
    return QRect(view_->toLogical(r.left()), view_->toLogical(r.top()), view_->toLogical(r.width()),
                 view_->toLogical(r.height()));
}

// ---- checks, layout and scaling -----------------------------------------------------------------

QString TDBGrid::CheckGeometry() const
{
    // The answer names the first rule found broken, and is empty when the grid's rules and the
    // dataset's own window check all hold.
    const TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return columns_.empty() ? QString() : QStringLiteral("columns without an open dataset");
    if (dataLink_.BufferCount() != VisibleRowCount()) return QStringLiteral("buffer count differs from visible rows");
    if (dataLink_.RecordCount() > VisibleRowCount()) return QStringLiteral("more records than rows");
    if (ColumnCount() > 0 && !layout_.IsDataCol(col_))
        return QStringLiteral("current column outside the columns");
    if (layout_.leftCol > col_) return QStringLiteral("current column scrolled out on the left");
    if (EditorMode() && CellRect(col_, Row()).isEmpty()) return QStringLiteral("editor off screen");
    return ds->CheckWindow();
}

void TDBGrid::ReadProperty(const QString &name, const QJsonValue &value, TReader &reader)
{
    // The reference is resolved in a fixup, not at once, as the data source it names may not have
    // been read yet. The fixup holds reader by reference and so must run while reader exists.
    if (name == "DataSource")
        reader.AddFixup([this, value, &reader] { SetDataSource(reader.Reference<TDataSource>(value, "DataSource")); });
    else if (name == "TitleFont") TitleFont.Read(value, name);
    else if (name == "DefaultDrawing") DefaultDrawing = TReader::Bool(value, name);
    else if (name == "OnDrawColumnCell") OnDrawColumnCell = reader.Method<TDrawColumnCellEvent>(value, name);
    else if (name == "Options") {
        // The position in this list is cast to the option, so the names must keep the order of
        // TDBGridOption: dgTitles at index 2 becomes option 2.
        static const char *const names[] = {"dgEditing", "dgAlwaysShowEditor", "dgTitles", "dgIndicator",
                                            "dgColumnResize", "dgColLines", "dgRowLines", "dgTabs", "dgRowSelect",
                                            "dgAlwaysShowSelection", "dgConfirmDelete", "dgCancelOnExit",
                                            "dgMultiSelect"};
        TDBGridOptions options;
        for (const QJsonValue &v : TReader::Array(value, name)) {
            const auto it = std::find_if(std::begin(names), std::end(names),
                                         [&](const char *n) { return v.toString() == QLatin1String(n); });
            // Options are gathered in a local set, so an unknown name raises before the grid's own
            // set is touched.
            if (it == std::end(names)) throw EReadError(QStringLiteral("Invalid property value for Options: %1").arg(v.toString()));
            options << TDBGridOption(it - std::begin(names));
        }
        Options = options;
    } else
        TWinControl::ReadProperty(name, value, reader);
}

void TDBGrid::Loaded()
{
    TWinControl::Loaded();
    // Reading set fonts and options directly, without measuring anything; the layout is made once,
    // now that they are all in.
    layoutChanged();
}

void TDBGrid::ScaleBy(int m, int d)
{
    TWinControl::ScaleBy(m, d);
    // The sign survives, and halves round away from zero: -11 scaled by 3/2 is -16.5 and becomes
    // -17.
    TitleFont.Height = MulDiv(TitleFont.Height, m, d);
    layout_.indicatorWidth = MulDiv(layout_.indicatorWidth, m, d);  // the marks grow with the rows
}
