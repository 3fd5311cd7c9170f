/*
 * Works out where the grid's cells lie in viewport pixels, and which cell or title edge lies under
 * a point. Titles, indicator and lines come from the shape callback at each question, so answers
 * follow option changes at once. Horizontal positions are summed from leftCol on, after the fixed
 * indicator column. CellRect and CellAt are each other's inverse and must count the line pixel
 * alike.
 */
#include "GridLayout.h"

#include <cstdlib>

#include "Column.h"

TGridLayout::TGridLayout(std::function<Shape()> shape, const std::vector<std::unique_ptr<TColumn>> &columns,
                         std::function<QSize()> viewport)
    : shape_(std::move(shape)), columns_(columns), viewport_(std::move(viewport))
{
}

TColumn *TGridLayout::Column(int col) const
{
    const int index = col - IndicatorOffset();
    return index >= 0 && index < ColumnCount() ? columns_[size_t(index)].get() : nullptr;
}

int TGridLayout::DataTop() const
{
    const Shape shape = shape_();
    return shape.titles ? titleHeight + (shape.lines ? 1 : 0) : 0;
}

int TGridLayout::DataLeft() const
{
    const Shape shape = shape_();
    return shape.indicator ? indicatorWidth + (shape.lines ? 1 : 0) : 0;
}

// These run for every cell painted: the shape is asked once each.
int TGridLayout::RowTop(int row) const
{
    const Shape shape = shape_();
    const int lw = shape.lines ? 1 : 0;
    if (!shape.titles) return row * (rowHeight + lw);
    // With titles 18 high, rows 17 high and lines, row 1 starts at 19 and row 2 at 37. Without
    // titles row 0 is the first record.
    return row < 1 ? 0 : titleHeight + lw + (row - 1) * (rowHeight + lw);
}

int TGridLayout::ColumnLeft(int col) const
{
    const Shape shape = shape_();
    const int lw = shape.lines ? 1 : 0;
    const int first = shape.indicator ? 1 : 0;
    int x = shape.indicator ? indicatorWidth + lw : 0;
    // No bounds are checked: col may be at most one past the last column. A column left of leftCol
    // would get leftCol's position, so CellRect rules it out first.
    for (int c = leftCol; c < col; ++c) x += columns_[size_t(c - first)]->Width + lw;
    return x;
}

int TGridLayout::VisibleRowCount() const
{
    const Shape shape = shape_();
    const int lw = shape.lines ? 1 : 0;
    const int top = shape.titles ? titleHeight + lw : 0;
    // Only whole rows count, but at least one is reported however low the viewport.
    return std::max(1, (Viewport().height() - top) / (rowHeight + lw));
}

int TGridLayout::VisibleColCount() const { return std::max(0, LastVisibleCol() - leftCol + 1); }

int TGridLayout::LastVisibleCol() const
{
    const int width = Viewport().width();
    int last = leftCol - 1;
    // A column counts once its left edge is in view, even if cut off. With width 200 and left
    // edges at 12, 113 and 214, the second is the last.
    for (int c = leftCol, x = DataLeft(); c <= LastCol() && x < width; ++c) {
        last = c;
        x += Column(c)->Width + LineWidth();
    }
    return last;
}

int TGridLayout::ContentWidth() const
{
    const Shape shape = shape_();
    const int lw = shape.lines ? 1 : 0;
    int total = (shape.indicator ? indicatorWidth : 0) + lw;
    for (const auto &c : columns_) total += c->Width + lw;
    return total;
}

TRect TGridLayout::CellRect(int col, int row) const
{
    const Shape shape = shape_();
    const int first = shape.indicator ? 1 : 0;
    int x = 0, width = shape.indicator ? indicatorWidth : 0;
    if (col >= first) {
        if (col < leftCol || col - first >= ColumnCount()) return TRect();
        x = ColumnLeft(col);
        width = columns_[size_t(col - first)]->Width;
    }
    const bool title = shape.titles && row < 1;
    // The line pixel is left out of the rectangle. The row is not checked against the number of
    // records.
    return TRect(x, RowTop(row), width, title ? titleHeight : rowHeight);
}

QPoint TGridLayout::CellAt(int x, int y, int records) const
{
    int row = -1, col = -1;
    // The y >= DataTop() test below is needed because division rounds toward zero: without titles,
    // y = -1 would otherwise give row 0.
    if (shape_().titles && y < DataTop()) row = 0;
    else if (const int index = (y - DataTop()) / (rowHeight + LineWidth()); y >= DataTop() && index < records)
        row = index + TitleOffset();
    if (shape_().indicator && x < DataLeft()) col = 0;
    else
        for (int c = leftCol, left = DataLeft(); c <= LastCol(); ++c) {
            // The line belongs to the column on its left, so no gap between columns misses.
            const int right = left + Column(c)->Width + LineWidth();
            if (x >= left && x < right) {
                col = c;
                break;
            }
            left = right;
        }
    return row < 0 || col < 0 ? QPoint(-1, -1) : QPoint(col, row);
}

int TGridLayout::ResizeEdgeAt(int x, int y) const
{
    if (!shape_().titles || y >= titleHeight) return -1;
    // An edge at 112 answers from 110 to 114. Where narrow columns' zones overlap, the leftmost
    // wins.
    for (int c = leftCol; c <= LastCol(); ++c)
        if (std::abs(x - (ColumnLeft(c) + Column(c)->Width)) <= 2) return c;
    return -1;
}
