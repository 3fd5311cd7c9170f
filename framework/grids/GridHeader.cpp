/*
 * Draws the grid's title row and turns mouse events over it into column resizes or title clicks.
 * It keeps no copy of titles or positions: each call asks the layout, so scrolling and width
 * changes need no update here. Public calls take data columns, while the layout and the mouse
 * state use grid columns, so FirstCol() is added on the way in and taken off again before a click
 * is told. MouseDown decides between a resize and a press, MouseDrag acts only on a resize, and
 * MouseUp ends either one.
 */
#include "GridHeader.h"

#include <QPainter>
#include <QPolygon>
#include <algorithm>

#include "GridLayout.h"

void PaintFixedCell(TCanvas &canvas, const TRect &r, const TFont &font, const QString &text)
{
    canvas.Brush->Color = clBtnFace;
    *canvas.Font = font;
    canvas.TextRect(r, r.left() + 2, r.top() + 2, text);
    // The edges are drawn after the text, so nothing TextRect paints can cover them.
    canvas.Pen->Color = clWhite;
    canvas.Line(r.left(), r.top(), r.right(), r.top());
    canvas.Line(r.left(), r.top(), r.left(), r.bottom());
    canvas.Pen->Color = clBtnShadow;
    canvas.Line(r.left(), r.bottom(), r.right(), r.bottom());
    canvas.Line(r.right(), r.top(), r.right(), r.bottom());
}

// All four hooks must be set: they are called untested, and an empty std::function throws.
TGridHeader::TGridHeader(const TGridLayout &layout, const TFont &titleFont, Hooks hooks)
    : layout_(layout), titleFont_(titleFont), hooks_(std::move(hooks))
{
}

bool TGridHeader::Visible() const { return layout_.TitleOffset() > 0; }

QString TGridHeader::Title(int dataCol) const
{
    const TColumn *column = layout_.Column(dataCol + layout_.FirstCol());
    return column ? column->Title() : QString();
}

TRect TGridHeader::TitleRect(int dataCol) const
{
    const int col = dataCol + layout_.FirstCol();
    // Unlike Title, this depends on scrolling: CellRect gives an empty rectangle for a column left
    // of leftCol.
    return Visible() && layout_.IsDataCol(col) ? layout_.CellRect(col, 0) : TRect();
}

TSortMark TGridHeader::SortMark(int dataCol) const
{
    const TColumn *column = layout_.Column(dataCol + layout_.FirstCol());
    return column ? column->SortMark : smNone;
}

void TGridHeader::SetSortMark(int dataCol, TSortMark mark)
{
    TColumn *column = layout_.Column(dataCol + layout_.FirstCol());
    // Setting the same mark again asks for no repaint. Marks on other columns stay, so a caller
    // wanting a single sorted column clears the old one itself.
    if (!column || column->SortMark == mark) return;
    column->SortMark = mark;
    hooks_.changed();
}

void TGridHeader::Paint(TCanvas &canvas) const
{
    if (!Visible()) return;
    if (layout_.IndicatorOffset()) {
        const TRect corner = layout_.CellRect(0, 0);
        PaintFixedCell(canvas, corner, titleFont_, QString());
        if (filtered_) paintFilterMark(canvas, corner);
    }
    // LastVisibleCol never passes the last column, so Column(c) is not null here; with no column
    // in view it is leftCol - 1 and the loop does not run.
    for (int c = layout_.leftCol, last = layout_.LastVisibleCol(); c <= last; ++c) {
        const TColumn *column = layout_.Column(c);
        const TRect r = layout_.CellRect(c, 0);
        PaintFixedCell(canvas, r, titleFont_, column->Title());
        if (column->SortMark != smNone) paintMark(canvas, r, column->SortMark);
    }
}

void TGridHeader::paintMark(TCanvas &canvas, const TRect &title, TSortMark mark) const
{
    // Sized by the title's height (9 by 5 pixels in a title 18 high), 4 pixels in from its right edge.
    const int half = std::max(2, title.height() / 4);
    const int cx = title.right() - 4 - half, cy = title.top() + title.height() / 2;
    // In a title 18 high, half is 4 and cy is top + 9: ascending puts the tip at top + 7 and the
    // base at top + 11. Anything but smAscending points down, so Paint keeps smNone out.
    const int tip = mark == smAscending ? cy - half / 2 : cy + half / 2;
    const int base = mark == smAscending ? cy + half / 2 : cy - half / 2;
    paintShape(canvas, title, QPolygon({QPoint(cx - half, base), QPoint(cx + half, base), QPoint(cx, tip)}));
}

void TGridHeader::paintShape(TCanvas &canvas, const TRect &cell, const QPolygon &shape) const
{
    // In the title text's colour, inside the cell's raised edges.
    QPainter *p = canvas.Painter();
    p->save();
    // A clip already set is narrowed, not replaced, so a partial repaint stays inside its area.
    p->setClipRect(cell.adjusted(1, 1, -1, -1), p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setPen(QPen(ColorToQColor(titleFont_.Color), 0));
    p->setBrush(ColorToQColor(titleFont_.Color));
    p->drawPolygon(shape);
    p->restore();
}

void TGridHeader::SetFiltered(bool filtered)
{
    if (filtered == filtered_) return;
    filtered_ = filtered;
    hooks_.changed();
}

bool TGridHeader::InCorner(int x, int y) const
{
    return Visible() && layout_.IndicatorOffset() && layout_.CellRect(0, 0).contains(x, y);
}

void TGridHeader::paintFilterMark(TCanvas &canvas, const TRect &corner) const
{
    // A funnel, sized by the cell's height and centred in it.
    const int h = std::max(5, corner.height() / 2), w = h;
    const int left = corner.left() + (corner.width() - w) / 2, top = corner.top() + (corner.height() - h) / 2;
    // In a corner 18 high, h is 9 and stem 1: the funnel is 9 wide at the top and narrows by half
    // its height to a neck reaching 1 pixel each side of mid.
    const int stem = std::max(1, w / 5);
    const int mid = left + w / 2;
    paintShape(canvas, corner,
               QPolygon({QPoint(left, top), QPoint(left + w, top), QPoint(mid + stem, top + h / 2),
                         QPoint(mid + stem, top + h), QPoint(mid - stem, top + h), QPoint(mid - stem, top + h / 2)}));
}

int TGridHeader::titleAt(int x, int y) const
{
    if (!Visible()) return -1;
    const QPoint cell = layout_.CellAt(x, y, 0);  // no records: only the title row answers
    return cell.y() == 0 && layout_.IsDataCol(cell.x()) ? cell.x() : -1;
}

Qt::CursorShape TGridHeader::CursorAt(int x, int y) const
{
    // The same test as in MouseDown, so the split cursor shows just where a press would start a
    // resize.
    return hooks_.canResize() && layout_.ResizeEdgeAt(x, y) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor;
}

bool TGridHeader::MouseDown(int x, int y)
{
    // Both are cleared first, so a press whose release never arrived leaves nothing behind.
    resizingCol_ = pressedCol_ = -1;
    if (hooks_.canResize()) {
        // Edges go before titles: the grab zone lies over the titles, and a title test made first
        // would take the press.
        if (const int edge = layout_.ResizeEdgeAt(x, y); edge >= 0) {
            resizingCol_ = edge;
            resizeStartX_ = x;
            resizeStartWidth_ = layout_.Column(edge)->Width;
            return true;
        }
    }
    pressedCol_ = titleAt(x, y);
    return pressedCol_ >= 0;
}

void TGridHeader::MouseDrag(int x)
{
    TColumn *column = resizingCol_ >= 0 ? layout_.Column(resizingCol_) : nullptr;
    if (!column) return;  // also when the columns were made again meanwhile
    // Measured from the press, not the last move, so the edge meets the pointer again after being
    // held at the minimum. Width 100 pressed at x 250 becomes 80 at 230, and 4 at 100.
    column->Width = std::max(kMinWidth, resizeStartWidth_ + x - resizeStartX_);
    hooks_.resized();
}

void TGridHeader::MouseUp(int x, int y, bool leftButton)
{
    // Any button's release ends a drag or a press; only the left one's makes a click.
    const int pressed = pressedCol_;
    // Cleared before the hook runs, so a click handler finds no press pending. After a resize
    // pressed is -1, and no click follows.
    resizingCol_ = pressedCol_ = -1;
    if (leftButton && pressed >= 0 && titleAt(x, y) == pressed) hooks_.clicked(pressed - layout_.FirstCol());
}
