#include "GridLayout.h"

#include <cstdlib>

#include "DBGrid.h"

TGridLayout::TGridLayout(std::function<Shape()> shape, const std::vector<std::unique_ptr<TColumn>> &columns,
                         std::function<QSize()> viewport)
    : shape_(std::move(shape)), columns_(columns), viewport_(std::move(viewport))
{
}

TColumn *TGridLayout::Column(int col) const { return IsDataCol(col) ? columns_[col - FirstCol()].get() : nullptr; }

int TGridLayout::DataTop() const { return shape_().titles ? titleHeight + LineWidth() : 0; }

int TGridLayout::DataLeft() const { return shape_().indicator ? indicatorWidth + LineWidth() : 0; }

int TGridLayout::RowTop(int row) const
{
    if (row < TitleOffset()) return 0;
    return DataTop() + (row - TitleOffset()) * (rowHeight + LineWidth());
}

int TGridLayout::ColumnLeft(int col) const
{
    int x = DataLeft();
    for (int c = leftCol; c < col; ++c) x += Column(c)->Width + LineWidth();
    return x;
}

int TGridLayout::VisibleRowCount() const
{
    return std::max(1, (Viewport().height() - DataTop()) / (rowHeight + LineWidth()));
}

int TGridLayout::VisibleColCount() const { return std::max(0, LastVisibleCol() - leftCol + 1); }

int TGridLayout::LastVisibleCol() const
{
    const int width = Viewport().width();
    int last = leftCol - 1;
    for (int c = leftCol, x = DataLeft(); c <= LastCol() && x < width; ++c) {
        last = c;
        x += Column(c)->Width + LineWidth();
    }
    return last;
}

int TGridLayout::ContentWidth() const
{
    int total = IndicatorWidth() + LineWidth();
    for (const auto &c : columns_) total += c->Width + LineWidth();
    return total;
}

TRect TGridLayout::CellRect(int col, int row) const
{
    int x = 0, width = IndicatorWidth();
    if (col >= FirstCol()) {
        if (col < leftCol || col > LastCol()) return TRect();
        x = ColumnLeft(col);
        width = Column(col)->Width;
    }
    return TRect(x, RowTop(row), width, row < TitleOffset() ? titleHeight : rowHeight);
}

QPoint TGridLayout::CellAt(int x, int y, int records) const
{
    int row = -1, col = -1;
    if (shape_().titles && y < DataTop()) row = 0;
    else if (const int index = (y - DataTop()) / (rowHeight + LineWidth()); y >= DataTop() && index < records)
        row = index + TitleOffset();
    if (shape_().indicator && x < DataLeft()) col = 0;
    else
        for (int c = leftCol, left = DataLeft(); c <= LastCol(); ++c) {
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
    for (int c = leftCol; c <= LastCol(); ++c)
        if (std::abs(x - (ColumnLeft(c) + Column(c)->Width)) <= 2) return c;
    return -1;
}
