#include "DBGrid.h"

#include <QAbstractScrollArea>
#include <QJsonArray>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QValidator>
#include <cmath>

#include "ConflictBox.h"
#include "Forms.h"
#include "LayoutReader.h"

// ---- the widget ---------------------------------------------------------------------------------

namespace {
// Whether focus left for another control of the window; a message box or another window is no exit.
bool leftForAnotherControl(const QFocusEvent *e)
{
    return e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
           e->reason() == Qt::MouseFocusReason || e->reason() == Qt::OtherFocusReason;
}

// Keys that the in-place editor leaves to the grid, and the editor's loss of focus.
class EditorEvents : public QObject
{
public:
    EditorEvents(std::function<bool(QKeyEvent *)> key, std::function<void()> focusLost, QObject *parent)
        : QObject(parent), key_(std::move(key)), focusLost_(std::move(focusLost))
    {
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) return key_(static_cast<QKeyEvent *>(event));
        if (event->type() == QEvent::FocusOut && leftForAnotherControl(static_cast<QFocusEvent *>(event))) focusLost_();
        return false;
    }

private:
    std::function<bool(QKeyEvent *)> key_;
    std::function<void()> focusLost_;
};
}

// Qt's side of the grid: hands paint, keyboard, mouse and scroll bar events to TDBGrid in device
// pixels, and keeps no state of its own.
class GridWidget : public QAbstractScrollArea
{
public:
    explicit GridWidget(TDBGrid *grid) : grid_(grid)
    {
        setFocusPolicy(Qt::StrongFocus);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
            CallGuarded([&] { grid_->scrollAction(action, verticalScrollBar()->sliderPosition()); });
        });
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
                [this](int value) { CallGuarded([&] { grid_->horizontalScroll(value); }); });
    }

    qreal dpr() const { return devicePixelRatioF(); }
    int toDevice(qreal logical) const { return int(std::lround(logical * dpr())); }
    int toLogical(int device) const { return int(std::lround(device / dpr())); }
    QSize deviceSize() const { return QSize(toDevice(viewport()->width()), toDevice(viewport()->height())); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(viewport());
        // One painter unit is one device pixel.
        painter.scale(1 / dpr(), 1 / dpr());
        const QRect clip(toDevice(event->rect().x()), toDevice(event->rect().y()), toDevice(event->rect().width()),
                         toDevice(event->rect().height()));
        CallGuarded([&] { grid_->paint(painter, clip); }, true);
    }

    void keyPressEvent(QKeyEvent *e) override
    {
        CallGuarded([&] { grid_->keyDown(e->key(), e->modifiers(), e->text()); });
    }

    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton) return;
        setFocus(Qt::MouseFocusReason);
        CallGuarded([&] { grid_->mouseDown(toDevice(e->position().x()), toDevice(e->position().y()), false); });
    }

    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton) return;
        CallGuarded([&] { grid_->mouseDown(toDevice(e->position().x()), toDevice(e->position().y()), true); });
    }

    void mouseMoveEvent(QMouseEvent *e) override
    {
        const int x = toDevice(e->position().x()), y = toDevice(e->position().y());
        if (e->buttons() & Qt::LeftButton) {
            CallGuarded([&] { grid_->mouseDrag(x); });
        } else {
            const bool onEdge = grid_->Options.Contains(dgColumnResize) && grid_->resizeEdgeAt(x, y) >= 0;
            viewport()->setCursor(onEdge ? Qt::SplitHCursor : Qt::ArrowCursor);
        }
    }

    void mouseReleaseEvent(QMouseEvent *) override { grid_->mouseUp(); }

    void wheelEvent(QWheelEvent *e) override
    {
        wheelAngle_ += e->angleDelta().y();
        const int steps = wheelAngle_ / 120;
        wheelAngle_ -= steps * 120;
        if (steps) CallGuarded([&] { grid_->wheel(steps); });
    }

    void resizeEvent(QResizeEvent *e) override
    {
        QAbstractScrollArea::resizeEvent(e);
        CallGuarded([&] { grid_->updateRowCount(); });
    }

    void focusInEvent(QFocusEvent *e) override
    {
        QAbstractScrollArea::focusInEvent(e);
        viewport()->update();
    }

    void focusOutEvent(QFocusEvent *e) override
    {
        QAbstractScrollArea::focusOutEvent(e);
        viewport()->update();
        if (leftForAnotherControl(e)) CallGuarded([&] { grid_->focusLost(); });
    }

    bool focusNextPrevChild(bool next) override
    {
        bool handled = true;  // a Tab that raised stays in the grid
        CallGuarded([&] { handled = grid_->tabKey(next); });
        return handled || QAbstractScrollArea::focusNextPrevChild(next);
    }

private:
    TDBGrid *grid_;
    int wheelAngle_ = 0;
};


// ---- the data link ------------------------------------------------------------------------------

void TDBGrid::GridDataLink::ActiveChanged() { grid_->layoutChanged(); }
void TDBGrid::GridDataLink::LayoutChanged() { grid_->layoutChanged(); }

void TDBGrid::GridDataLink::DataSetChanged()
{
    if (grid_->EditorMode() && !Editing()) grid_->hideEditor();
    grid_->updateScrollBars();
    grid_->positionEditor();
    grid_->invalidate();
}

void TDBGrid::GridDataLink::DataSetScrolled(int) { DataSetChanged(); }

void TDBGrid::GridDataLink::RecordCountChanged() { grid_->updateScrollBars(); }
void TDBGrid::GridDataLink::RecordChanged(const TField *) { grid_->invalidate(); }
void TDBGrid::GridDataLink::EditingChanged() { grid_->invalidate(); }
void TDBGrid::GridDataLink::UpdateData() { grid_->commitEditor(); }

// ---- the grid -----------------------------------------------------------------------------------

TDBGrid::TDBGrid(TComponent *Owner) : TWinControl(Owner), Canvas(&canvas_), dataLink_(this)
{
    view_ = new GridWidget(this);
    SetWidget(view_);
    ListenTo(view_->viewport());
    TDataSet::SetDefaultConflictHandler(
        [](TDataSet *, const TRecordConflict &conflict) { return AskRecordConflict(QApplication::activeWindow(), conflict); });
    auto *idle = new QTimer(view_);
    idle->setInterval(kOutsideChangeCheckMs);
    QObject::connect(idle, &QTimer::timeout, view_, [this] { checkOutsideChanges(); });
    idle->start();
}

void TDBGrid::checkOutsideChanges()
{
    // Not under an open editor or box: the record they are about must stay where it is.
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active() || EditorMode() || QApplication::activeModalWidget() || !view_->isVisible()) return;
    try {
        ds->CheckOutsideChanges();
    } catch (const Exception &) {
        // A busy or unreadable file: the next look tries again, and a move by the user says why.
    }
}

TDBGrid::~TDBGrid()
{
    dataLink_.SetDataSource(nullptr);
}

int TDBGrid::Row() const
{
    const TDataSet *ds = dataLink_.DataSet();
    const int current = ds && ds->Active() ? ds->CurrentRecord() : 0;
    return current + titleOffset();
}

void TDBGrid::SetCol(int col) { moveCol(col); }

int TDBGrid::TitleHeight() const { return Options.Contains(dgTitles) ? titleHeight_ : 0; }

int TDBGrid::VisibleRowCount() const
{
    const int top = Options.Contains(dgTitles) ? titleHeight_ + lineWidth() : 0;
    return std::max(1, (view_->deviceSize().height() - top) / (rowHeight_ + lineWidth()));
}

int TDBGrid::VisibleColCount() const
{
    const int width = view_->deviceSize().width();
    int count = 0;
    for (int x = IndicatorWidth() + (Options.Contains(dgIndicator) ? lineWidth() : 0), c = leftCol_;
         c - indicatorOffset() < ColumnCount() && x < width; ++c, ++count)
        x += columns_[c - indicatorOffset()]->Width + lineWidth();
    return count;
}

int TDBGrid::columnX(int col) const
{
    int x = IndicatorWidth() + (Options.Contains(dgIndicator) ? lineWidth() : 0);
    for (int c = leftCol_; c < col; ++c) x += columns_[c - indicatorOffset()]->Width + lineWidth();
    return x;
}

TRect TDBGrid::CellRect(int col, int row) const
{
    const int lw = lineWidth();
    int x, width, y, height;
    if (col < indicatorOffset()) {
        x = 0;
        width = IndicatorWidth();
    } else {
        if (col < leftCol_ || col - indicatorOffset() >= ColumnCount()) return TRect();
        x = columnX(col);
        width = columns_[col - indicatorOffset()]->Width;
    }
    if (row < titleOffset()) {
        y = 0;
        height = titleHeight_;
    } else {
        const int index = row - titleOffset();
        y = TitleHeight() + (Options.Contains(dgTitles) ? lw : 0) + index * (rowHeight_ + lw);
        height = rowHeight_;
    }
    return TRect(x, y, width, height);
}

QPoint TDBGrid::CellAt(int x, int y) const
{
    int row = -1, col = -1;
    const int lw = lineWidth();
    if (Options.Contains(dgTitles) && y < titleHeight_ + lw) row = 0;
    else {
        const int top = Options.Contains(dgTitles) ? titleHeight_ + lw : 0;
        const int index = (y - top) / (rowHeight_ + lw);
        if (y >= top && index < dataLink_.RecordCount()) row = index + titleOffset();
    }
    if (Options.Contains(dgIndicator) && x < IndicatorWidth() + lw) col = 0;
    else
        for (int c = leftCol_, left = columnX(leftCol_); c - indicatorOffset() < ColumnCount(); ++c) {
            const int right = left + columns_[c - indicatorOffset()]->Width + lw;
            if (x >= left && x < right) {
                col = c;
                break;
            }
            left = right;
        }
    return row < 0 || col < 0 ? QPoint(-1, -1) : QPoint(col, row);
}

int TDBGrid::resizeEdgeAt(int x, int y) const
{
    if (!Options.Contains(dgTitles) || y >= titleHeight_) return -1;
    for (int c = leftCol_; c - indicatorOffset() < ColumnCount(); ++c) {
        const int right = columnX(c) + columns_[c - indicatorOffset()]->Width;
        if (std::abs(x - right) <= 2) return c;
    }
    return -1;
}

// ---- columns and layout -------------------------------------------------------------------------

void TDBGrid::buildColumns()
{
    columns_.clear();
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    TCanvas measure;
    *measure.Font = Font;
    const int digit = measure.TextWidth(QStringLiteral("0"));
    *measure.Font = TitleFont;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField *field = ds->Fields(i);
        if (!field->Visible) continue;
        auto column = std::make_unique<TColumn>(field);
        column->Font = Font;
        column->Color = Color;
        // Display width in digits plus 4, widened to the title text plus 4.
        column->Width = std::max(field->DisplayWidth() * digit + 4, measure.TextWidth(column->Title()) + 4);
        columns_.push_back(std::move(column));
    }
}

void TDBGrid::layoutChanged()
{
    hideEditor();
    TCanvas measure;
    *measure.Font = Font;
    rowHeight_ = measure.TextHeight(QStringLiteral("Wg")) + 3;
    *measure.Font = TitleFont;
    titleHeight_ = measure.TextHeight(QStringLiteral("Wg")) + 4;
    buildColumns();
    const int first = indicatorOffset();
    col_ = std::clamp(col_, first, std::max(first, first + ColumnCount() - 1));
    leftCol_ = first;
    updateRowCount();
    updateScrollBars();
    invalidate();
}

void TDBGrid::updateRowCount() { dataLink_.SetBufferCount(VisibleRowCount()); positionEditor(); }

void TDBGrid::updateScrollBars()
{
    scrollBarsUpdating_ = true;
    QScrollBar *v = view_->verticalScrollBar();
    TDataSet *ds = dataLink_.DataSet();
    if (ds && ds->Active() && !ds->IsEmpty()) {
        const int recNo = ds->RecNo();
        // Counting a large table takes a while: the rows are painted first, the count comes right after.
        const int count = ds->RecordCountKnown() ? ds->RecordCount() : std::max(v->maximum() + 1, recNo);
        v->setRange(0, std::max(0, count - 1));
        v->setPageStep(VisibleRowCount());
        if (recNo > 0) v->setValue(recNo - 1);
    } else {
        v->setRange(0, 0);
    }
    QScrollBar *h = view_->horizontalScrollBar();
    int total = IndicatorWidth() + lineWidth();
    for (const auto &c : columns_) total += c->Width + lineWidth();
    const bool overflow = total > view_->deviceSize().width() && ColumnCount() > 1;
    h->setRange(indicatorOffset(), overflow ? indicatorOffset() + ColumnCount() - 1 : indicatorOffset());
    h->setPageStep(1);
    h->setValue(leftCol_);
    scrollBarsUpdating_ = false;
}

void TDBGrid::scrollToCol()
{
    if (col_ < leftCol_) leftCol_ = col_;
    // Move the left column right until the current column fits, or is the left column.
    while (leftCol_ < col_) {
        const TRect r = CellRect(col_, titleOffset());
        if (r.right() < view_->deviceSize().width()) break;
        ++leftCol_;
    }
    updateScrollBars();
}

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
            grid->dataLink_.SetActiveRecord(saved);
            grid->canvas_.End();
        }
    } done{this, saved};

    const QSize size = view_->deviceSize();
    const int lw = lineWidth();
    canvas_.Brush->Color = Color;
    canvas_.FillRect(TRect(QPoint(0, 0), size));

    const int firstCol = leftCol_;
    int lastCol = firstCol - 1;
    for (int c = firstCol; c - indicatorOffset() < ColumnCount() && columnX(c) < size.width(); ++c) lastCol = c;

    auto fixedCell = [&](const TRect &r, const QString &text) {
        canvas_.Brush->Color = clBtnFace;
        *canvas_.Font = TitleFont;
        canvas_.TextRect(r, r.left() + 2, r.top() + 2, text);
        canvas_.Pen->Color = clWhite;
        canvas_.Line(r.left(), r.top(), r.right(), r.top());
        canvas_.Line(r.left(), r.top(), r.left(), r.bottom());
        canvas_.Pen->Color = clBtnShadow;
        canvas_.Line(r.left(), r.bottom(), r.right(), r.bottom());
        canvas_.Line(r.right(), r.top(), r.right(), r.bottom());
    };

    if (Options.Contains(dgTitles)) {
        if (Options.Contains(dgIndicator)) fixedCell(CellRect(0, 0), QString());
        for (int c = firstCol; c <= lastCol; ++c) fixedCell(CellRect(c, 0), columns_[c - indicatorOffset()]->Title());
    }

    TDataSet *ds = dataLink_.DataSet();
    const int rows = dataLink_.RecordCount();
    const int current = ds && ds->Active() ? ds->CurrentRecord() : -1;
    const bool focused = view_->hasFocus();
    const bool editing = EditorMode();
    for (int i = 0; i < rows; ++i) {
        const int row = i + titleOffset();
        const TRect indicator = CellRect(0, row);
        if (indicator.top() >= size.height()) break;
        dataLink_.SetActiveRecord(i);
        if (Options.Contains(dgIndicator)) {
            fixedCell(indicator, QString());
            if (i == current) paintIndicator(indicator.top());
        }
        for (int c = firstCol; c <= lastCol; ++c) {
            TColumn *column = columns_[c - indicatorOffset()].get();
            const TRect r = CellRect(c, row);
            TGridDrawState state;
            const bool selected = i == current && c == col_;
            if (selected) state << gdSelected;
            if (selected && focused) state << gdFocused;
            *canvas_.Font = column->Font;
            canvas_.Brush->Color = column->Color;
            if (selected && (focused || Options.Contains(dgAlwaysShowSelection)) && !editing) {
                canvas_.Brush->Color = clHighlight;
                canvas_.Font->Color = clHighlightText;
            }
            if (DefaultDrawing && OnDrawColumnCell) {
                pendingCell_ = {};
                pendingCell_.grid = this;
                pendingCell_.rect = r;
                pendingCell_.dataCol = c - indicatorOffset();
                pendingCell_.column = column;
                pendingCell_.state = state;
                pendingCell_.font = *canvas_.Font;
                pendingCell_.brush = canvas_.Brush->Color;
                canvas_.Defer(&pendingCell_);
                OnDrawColumnCell(this, r, c - indicatorOffset(), column, state);
                canvas_.FlushDeferred();
            } else {
                if (DefaultDrawing) DefaultDrawColumnCell(r, c - indicatorOffset(), column, state);
                if (OnDrawColumnCell) OnDrawColumnCell(this, r, c - indicatorOffset(), column, state);
            }
            if (DefaultDrawing && selected && focused && !editing) canvas_.DrawFocusRect(r);
        }
    }
    dataLink_.SetActiveRecord(saved);  // before the lines: nothing below reads fields
    if (ds && ds->Active() && !ds->RecordCountKnown() && !countScheduled_) {
        // After the first paint: a count in the background, which fills in the scroll bar when it comes.
        countScheduled_ = true;
        QTimer::singleShot(0, view_, [this] {
            countScheduled_ = false;
            CallGuarded([&] {
                if (TDataSet *d = dataLink_.DataSet(); d && d->Active() && d->RequestRecordCount()) updateScrollBars();
            });
        });
    }

    // Lines between the data cells; the fixed cells drew their own edges.
    canvas_.Pen->Color = clSilver;
    const int top = TitleHeight() + (Options.Contains(dgTitles) ? lw : 0);
    const int bottom = rows > 0 ? CellRect(0, rows - 1 + titleOffset()).bottom() + lw : top;
    if (lw && rows > 0 && Options.Contains(dgColLines))
        for (int c = firstCol; c <= lastCol; ++c) {
            const int x = CellRect(c, titleOffset()).right() + 1;
            canvas_.Line(x, top, x, std::min(bottom, size.height()));
        }
    if (lw && Options.Contains(dgRowLines)) {
        const int right = lastCol >= firstCol ? CellRect(lastCol, titleOffset()).right() + 1 : IndicatorWidth();
        for (int i = 0; i < rows; ++i) {
            const int y = CellRect(0, i + titleOffset()).bottom() + 1;
            if (y >= size.height()) break;
            canvas_.Line(IndicatorWidth(), y, right, y);
        }
    }
}

void TDBGrid::paintIndicator(int y)
{
    QPainter *p = canvas_.Painter();
    const TDataSet *ds = dataLink_.DataSet();
    const QRect r(0, y, IndicatorWidth(), rowHeight_);
    const QPoint c = r.center();
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setPen(QPen(ColorToQColor(clWindowText), 0));
    p->setBrush(ColorToQColor(clWindowText));
    switch (ds ? ds->State() : dsInactive) {
    case dsEdit:  // an I-beam: the record is being changed
        p->drawLine(c.x(), c.y() - 4, c.x(), c.y() + 4);
        p->drawLine(c.x() - 2, c.y() - 4, c.x() + 2, c.y() - 4);
        p->drawLine(c.x() - 2, c.y() + 4, c.x() + 2, c.y() + 4);
        break;
    case dsInsert:  // an asterisk: a new record
        p->drawLine(c.x() - 3, c.y(), c.x() + 3, c.y());
        p->drawLine(c.x(), c.y() - 3, c.x(), c.y() + 3);
        p->drawLine(c.x() - 2, c.y() - 2, c.x() + 2, c.y() + 2);
        p->drawLine(c.x() - 2, c.y() + 2, c.x() + 2, c.y() - 2);
        break;
    default: {  // an arrow: the current record
        QPainterPath arrow;
        arrow.moveTo(c.x() - 2, c.y() - 4);
        arrow.lineTo(c.x() + 2, c.y());
        arrow.lineTo(c.x() - 2, c.y() + 4);
        arrow.closeSubpath();
        p->drawPath(arrow);
    }
    }
    p->restore();
}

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

void TDBGrid::DefaultDrawColumnCell(const TRect &Rect, int, TColumn *Column, TGridDrawState)
{
    // Drawing the very cell the grid holds back covers it: the held-back drawing is not needed.
    if (canvas_.Deferred() == &pendingCell_ && Rect == pendingCell_.rect) canvas_.Defer(nullptr);
    drawCell(Rect, Column);
}

void TDBGrid::drawCell(const TRect &Rect, TColumn *Column)
{
    const QString text = Column && Column->Field() ? Column->Field()->DisplayText() : QString();
    int x = Rect.left() + 2;
    switch (Column ? Column->Alignment() : taLeftJustify) {
    case taRightJustify: x = Rect.left() + Rect.width() - 3 - canvas_.TextWidth(text); break;
    case taCenter: x = Rect.left() + (Rect.width() - canvas_.TextWidth(text)) / 2; break;
    case taLeftJustify: break;
    }
    canvas_.TextRect(Rect, x, Rect.top() + 2, text);
}

// ---- keyboard -----------------------------------------------------------------------------------

void TDBGrid::keyDown(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const int firstCol = indicatorOffset();
    const int lastCol = firstCol + ColumnCount() - 1;

    switch (key) {
    case Qt::Key_Up:
        commitEditor();
        // Up from an appended record left unchanged only drops it.
        if (ds->State() == dsInsert && !ds->Modified() && ds->Eof()) {
            hideEditor();
            ds->Cancel();
        } else
            moveBy(-1);
        return;
    case Qt::Key_Down:
        commitEditor();
        // An appended record left unchanged stays the only one.
        if (ds->State() == dsInsert && !ds->Modified() && ds->Eof()) return;
        moveBy(1);
        // Down past the last record appends a new one.
        if (ds->Eof() && Options.Contains(dgEditing) && ds->CanModify()) ds->Append();
        return;
    case Qt::Key_PageUp: moveBy(-VisibleRowCount()); return;
    case Qt::Key_PageDown: moveBy(VisibleRowCount()); return;
    case Qt::Key_Home:
        if (ctrl) {
            closeEditor();
            ds->First();
        } else
            moveCol(firstCol);
        return;
    case Qt::Key_End:
        if (ctrl) {
            closeEditor();
            ds->Last();
        } else
            moveCol(lastCol);
        return;
    case Qt::Key_Left: moveCol(std::max(firstCol, col_ - 1)); return;
    case Qt::Key_Right: moveCol(std::min(lastCol, col_ + 1)); return;
    case Qt::Key_Insert:
        if (!ctrl && Options.Contains(dgEditing)) {
            ds->CheckCanModify();
            closeEditor();
            ds->Insert();
        }
        return;
    case Qt::Key_Delete:
        if (ctrl && Options.Contains(dgEditing) && !ds->IsEmpty()) {
            ds->CheckCanModify();  // before asking, not after
            if (Options.Contains(dgConfirmDelete)) {
                QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                                QMessageBox::Ok | QMessageBox::Cancel, view_);
                box.setDefaultButton(QMessageBox::Cancel);
                if (box.exec() != QMessageBox::Ok) return;
            }
            hideEditor();
            ds->Delete();
        }
        return;
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (EditorMode()) {
            closeEditor();
        } else {
            if (Options.Contains(dgEditing)) ds->CheckCanModify();
            showEditor(nullptr);
        }
        return;
    case Qt::Key_Escape:
        if (EditorMode() && editor_->text() != editorOriginal_) {
            revertEditor();
            hideEditor();
        } else {
            hideEditor();
            if (ds->State() == dsEdit || ds->State() == dsInsert) ds->Cancel();
        }
        return;
    default:
        if (text.isEmpty() || !QChar::isPrint(text.toUcs4().value(0)) || ctrl) return;  // an emoji is one key
        if (Options.Contains(dgEditing)) ds->CheckCanModify();  // typing into a read-only file says so
        if (canEditCell()) showEditor(&text);
    }
}

bool TDBGrid::tabKey(bool forward)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!Options.Contains(dgTabs) || !ds || !ds->Active() || ColumnCount() == 0) return false;
    const int firstCol = indicatorOffset();
    const int lastCol = firstCol + ColumnCount() - 1;
    const bool untouchedAppend = [&] {
        commitEditor();
        return ds->State() == dsInsert && !ds->Modified() && ds->Eof();
    }();
    if (forward) {
        if (col_ < lastCol) return moveCol(col_ + 1), true;
        if (untouchedAppend) return true;  // it stays the only new record
        moveBy(1);
        if (ds->Eof() && Options.Contains(dgEditing) && ds->CanModify()) ds->Append();
        moveCol(firstCol);
    } else {
        if (col_ > firstCol) return moveCol(col_ - 1), true;
        if (untouchedAppend) {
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
    hideEditor();
}

void TDBGrid::moveCol(int col)
{
    if (ColumnCount() == 0) return;
    col = std::clamp(col, indicatorOffset(), indicatorOffset() + ColumnCount() - 1);
    if (col == col_) return;
    closeEditor();
    col_ = col;
    scrollToCol();
    invalidate();
}

// ---- mouse and scroll bars ----------------------------------------------------------------------

void TDBGrid::mouseDown(int x, int y, bool doubleClick)
{
    TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return;
    if (Options.Contains(dgColumnResize)) {
        const int edge = resizeEdgeAt(x, y);
        if (edge >= 0) {
            resizingCol_ = edge;
            resizeStartX_ = x;
            resizeStartWidth_ = columns_[edge - indicatorOffset()]->Width;
            return;
        }
    }
    const QPoint cell = CellAt(x, y);
    if (cell.y() < titleOffset()) return;  // the title row
    const bool sameCell = cell.y() == Row() && cell.x() == col_;
    if (cell.y() != Row()) {
        // By the record clicked, not by distance: leaving an insert may move the rows.
        commitEditor();
        ds->MoveToBuffer(cell.y() - titleOffset());
        hideEditor();
    }
    if (cell.x() >= indicatorOffset()) moveCol(cell.x());
    if ((doubleClick || sameCell) && cell.x() >= indicatorOffset()) showEditor(nullptr);
}

void TDBGrid::mouseDrag(int x)
{
    if (resizingCol_ < 0) return;
    columns_[resizingCol_ - indicatorOffset()]->Width = std::max(4, resizeStartWidth_ + x - resizeStartX_);
    positionEditor();
    updateScrollBars();
    invalidate();
}

void TDBGrid::mouseUp() { resizingCol_ = -1; }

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
    case QAbstractSlider::SliderMove: closeEditor(); ds->SetRecNo(sliderValue + 1); break;
    default: break;
    }
    // The bar shows the current record, whatever Qt made of the action.
    QMetaObject::invokeMethod(view_, [this] { updateScrollBars(); }, Qt::QueuedConnection);
}

void TDBGrid::horizontalScroll(int value)
{
    if (scrollBarsUpdating_ || value == leftCol_) return;
    closeEditor();
    leftCol_ = value;
    col_ = std::max(col_, leftCol_);
    invalidate();
}

void TDBGrid::focusLost()
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == view_ || view_->isAncestorOf(focus))) return;
    TDataSet *ds = dataLink_.DataSet();
    if (Options.Contains(dgCancelOnExit) && ds && ds->State() == dsInsert && !ds->Modified() &&
        !(EditorMode() && editor_->text() != editorOriginal_)) {
        hideEditor();
        ds->Cancel();
    }
}

// ---- the in-place editor ------------------------------------------------------------------------

bool TDBGrid::EditorMode() const { return editor_ && editor_->isVisible(); }

QString TDBGrid::EditorText() const { return editor_ ? editor_->text() : QString(); }

void TDBGrid::SetEditorMode(bool on)
{
    if (on) showEditor(nullptr);
    else closeEditor();
}

void TDBGrid::closeEditor()
{
    commitEditor();
    hideEditor();
}

bool TDBGrid::canEditCell() const
{
    const TDataSet *ds = dataLink_.DataSet();
    if (!Options.Contains(dgEditing) || !ds || !ds->Active() || !ds->CanModify()) return false;
    if (col_ < indicatorOffset() || col_ - indicatorOffset() >= ColumnCount()) return false;
    const TField *field = columns_[col_ - indicatorOffset()]->Field();
    return field->EditableInPlace() && !field->ReadOnly;
}

namespace {
// Holds the editor's text to a string field's size in characters (code points: a surrogate pair is
// never split). A stored value that is longer already shows whole and untouched; it may be shortened
// but never lengthened while over the limit. Too much inserted at once (a paste) is cut to fit.
class CharacterLimit : public QValidator
{
public:
    CharacterLimit(QLineEdit *editor, int limit, const QString &original)
        : QValidator(editor), limit_(limit), current_(editor->text())
    {
        hold(original);
        QObject::connect(editor, &QLineEdit::textChanged, this, [this](const QString &text) {
            current_ = text;
            hold(text);
        });
    }

    State validate(QString &input, int &pos) const override
    {
        int excess = CharacterCount(input) - std::max(limit_, CharacterCount(current_));
        // Undo and redo bring back texts the editor had. Refusing one would leave the line edit
        // taking every later key, so they stay acceptable.
        if (excess <= 0 || held_.contains(input)) return Acceptable;

        // The inserted text lies between what input shares with the text before at each end.
        qsizetype start = 0, same = 0;
        while (start < input.size() && start < current_.size() && input[start] == current_[start]) ++start;
        while (same < input.size() - start && same < current_.size() - start &&
               input[input.size() - 1 - same] == current_[current_.size() - 1 - same])
            ++same;
        qsizetype end = input.size() - same;
        const auto pairAt = [&](qsizetype i) {  // whether i is inside a surrogate pair
            return i > 0 && i < input.size() && input[i - 1].isHighSurrogate() && input[i].isLowSurrogate();
        };
        if (pairAt(start)) --start;
        if (pairAt(end)) ++end;
        qsizetype cut = end;
        for (; excess > 0 && cut > start; --excess) cut -= cut - start >= 2 && pairAt(cut - 1) ? 2 : 1;
        if (excess > 0 || cut == start) return Invalid;  // nothing of it fits: the key is refused
        input.remove(cut, end - cut);
        pos = int(cut);
        return Acceptable;
    }

private:
    void hold(const QString &text)
    {
        if (CharacterCount(text) > limit_) held_.insert(text);
    }

    int limit_;
    QString current_;      // the editor's text before the change being validated
    QSet<QString> held_;  // texts over the limit that the editor has had
};
}

void TDBGrid::showEditor(const QString *replaceWith)
{
    if (!canEditCell()) return;
    TField *field = columns_[col_ - indicatorOffset()]->Field();
    if (replaceWith && !dataLink_.Edit()) return;
    if (!editor_) {
        editor_ = new QLineEdit(view_->viewport());
        editor_->setFrame(false);
        editor_->installEventFilter(new EditorEvents(
            [this](QKeyEvent *e) {
                const int key = e->key();
                const bool atStart = editor_->cursorPosition() == 0 && !editor_->hasSelectedText();
                const bool atEnd = editor_->cursorPosition() == editor_->text().size() && !editor_->hasSelectedText();
                const bool toGrid = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
                                    key == Qt::Key_PageDown || key == Qt::Key_Return || key == Qt::Key_Enter ||
                                    key == Qt::Key_Escape || key == Qt::Key_F2 || key == Qt::Key_Insert ||
                                    (key == Qt::Key_Delete && (e->modifiers() & Qt::ControlModifier)) ||
                                    ((key == Qt::Key_Home || key == Qt::Key_End) && (e->modifiers() & Qt::ControlModifier)) ||
                                    (key == Qt::Key_Left && atStart) || (key == Qt::Key_Right && atEnd);
                if (!toGrid) return false;
                CallGuarded([&] { keyDown(key, e->modifiers(), e->text()); });
                return true;
            },
            [this] { CallGuarded([&] { focusLost(); }); }, editor_));
        QObject::connect(editor_, &QLineEdit::textEdited, editor_, [this] {
            CallGuarded([&] {
                if (!dataLink_.Editing()) dataLink_.Edit();
            });
        });
    }
    editorField_ = field;
    editorOriginal_ = field->Text();
    // A limit of its own for each cell, set before the text so that the text shown is held. No
    // maximum length: that would cut a longer stored value on showing it.
    delete editor_->validator();
    const bool limited = field->DataType() == ftString && field->Size > 0;
    editor_->setValidator(limited ? new CharacterLimit(editor_, field->Size, editorOriginal_) : nullptr);
    editor_->setAlignment(field->Alignment == taRightJustify ? Qt::AlignRight : Qt::AlignLeft);
    QFont f = Font.ToQFont();
    f.setPixelSize(std::max(1, int(std::lround(std::abs(Font.Height) / view_->dpr()))));
    editor_->setFont(f);
    editor_->setText(replaceWith ? *replaceWith : editorOriginal_);
    placeEditor();
    editor_->show();
    editor_->setFocus();
    editor_->end(false);
    invalidate();
}

void TDBGrid::hideEditor()
{
    if (!EditorMode()) return;
    // Focus goes back to the grid first: hiding a focused editor would pass the focus on like Tab.
    if (editor_->hasFocus()) view_->setFocus();
    editor_->hide();
    editorField_ = nullptr;
    invalidate();
}

bool TDBGrid::commitEditor()
{
    if (!EditorMode() || !editorField_ || editor_->text() == editorOriginal_) return false;
    if (!dataLink_.Editing()) dataLink_.Edit();
    try {
        editorField_->SetText(editor_->text());
    } catch (...) {
        editor_->setFocus();  // the text stays, and so does the user, until it is fixed or undone
        throw;
    }
    editorOriginal_ = editor_->text();
    return true;
}

void TDBGrid::revertEditor()
{
    if (editor_) editor_->setText(editorOriginal_);
}

void TDBGrid::positionEditor()
{
    if (EditorMode()) placeEditor();
}

void TDBGrid::placeEditor()
{
    const TRect r = CellRect(col_, Row());
    if (r.isEmpty()) return hideEditor();
    editor_->setGeometry(view_->toLogical(r.left()), view_->toLogical(r.top()), view_->toLogical(r.width()),
                         view_->toLogical(r.height()));
}

// ---- checks, layout and scaling -----------------------------------------------------------------

QString TDBGrid::CheckGeometry() const
{
    const TDataSet *ds = dataLink_.DataSet();
    if (!ds || !ds->Active()) return columns_.empty() ? QString() : QStringLiteral("columns without an open dataset");
    if (dataLink_.BufferCount() != VisibleRowCount()) return QStringLiteral("buffer count differs from visible rows");
    if (dataLink_.RecordCount() > VisibleRowCount()) return QStringLiteral("more records than rows");
    if (ColumnCount() > 0 && (col_ < indicatorOffset() || col_ >= indicatorOffset() + ColumnCount()))
        return QStringLiteral("current column outside the columns");
    if (leftCol_ > col_) return QStringLiteral("current column scrolled out on the left");
    if (EditorMode() && CellRect(col_, Row()).isEmpty()) return QStringLiteral("editor off screen");
    return ds->CheckWindow();
}

void TDBGrid::ReadProperty(const QString &name, const QJsonValue &value, TReader &reader)
{
    if (name == "DataSource")
        reader.AddFixup([this, value, &reader] { SetDataSource(reader.Reference<TDataSource>(value, "DataSource")); });
    else if (name == "TitleFont") TitleFont.Read(value, name);
    else if (name == "DefaultDrawing") DefaultDrawing = TReader::Bool(value, name);
    else if (name == "OnDrawColumnCell") OnDrawColumnCell = reader.Method<TDrawColumnCellEvent>(value, name);
    else if (name == "Options") {
        static const char *const names[] = {"dgEditing", "dgAlwaysShowEditor", "dgTitles", "dgIndicator",
                                            "dgColumnResize", "dgColLines", "dgRowLines", "dgTabs", "dgRowSelect",
                                            "dgAlwaysShowSelection", "dgConfirmDelete", "dgCancelOnExit",
                                            "dgMultiSelect"};
        TDBGridOptions options;
        for (const QJsonValue &v : TReader::Array(value, name)) {
            const auto it = std::find_if(std::begin(names), std::end(names),
                                         [&](const char *n) { return v.toString() == QLatin1String(n); });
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
    layoutChanged();
}

void TDBGrid::ScaleBy(int m, int d)
{
    TWinControl::ScaleBy(m, d);
    TitleFont.Height = MulDiv(TitleFont.Height, m, d);
}
