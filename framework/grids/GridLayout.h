#pragma once
// Where everything of a grid is on its canvas, in device pixels: the one owner of the geometry that
// painting, the mouse, the hint and the in-place editor ask.
//
// Grid coordinates: row 0 is the title row, rows from 1 are the displayed records top to bottom;
// column 0 is the indicator column, columns from 1 are the data columns in field order. Without
// titles or indicator the offsets are 0.
#include <QPoint>
#include <QSize>
#include <functional>
#include <memory>
#include <vector>

#include "Graphics.h"

class TColumn;

class TGridLayout
{
public:
    // What the grid shows decides the rest; the columns are the grid's own, read for their widths.
    struct Shape
    {
        bool titles = true;
        bool indicator = true;
        bool lines = true;
    };
    TGridLayout(std::function<Shape()> shape, const std::vector<std::unique_ptr<TColumn>> &columns,
                std::function<QSize()> viewport);

    // Sizes, set by the grid from its fonts and the screen.
    int rowHeight = 18;
    int titleHeight = 18;
    int indicatorWidth = 11;
    int leftCol = 1;  // the first data column on screen

    int LineWidth() const { return shape_().lines ? 1 : 0; }
    int TitleOffset() const { return shape_().titles ? 1 : 0; }      // grid row of the first record
    int IndicatorOffset() const { return shape_().indicator ? 1 : 0; }  // grid column of the first data column
    int TitleHeight() const { return shape_().titles ? titleHeight : 0; }
    int IndicatorWidth() const { return shape_().indicator ? indicatorWidth : 0; }
    int ColumnCount() const { return int(columns_.size()); }
    int FirstCol() const { return IndicatorOffset(); }
    int LastCol() const { return IndicatorOffset() + ColumnCount() - 1; }
    bool IsDataCol(int col) const { return col >= FirstCol() && col <= LastCol(); }
    TColumn *Column(int col) const;  // a data column by grid column
    QSize Viewport() const { return viewport_(); }

    int DataTop() const;        // the top of the first record's row
    int DataLeft() const;       // the left edge of the first data column on screen
    int RowTop(int row) const;  // of a grid row
    int ColumnLeft(int col) const;  // of a data column at or right of leftCol
    int VisibleRowCount() const;    // record rows that fit, at least 1
    int VisibleColCount() const;    // data columns that start on screen
    int LastVisibleCol() const;     // the last of them; leftCol - 1 when none
    int ContentWidth() const;       // indicator and every column, as if nothing were scrolled

    // The rectangle of a cell; empty when the column is scrolled out or beyond the last.
    TRect CellRect(int col, int row) const;
    // The cell at a point, as (col, row), among rows of records records; (-1, -1) outside every cell.
    QPoint CellAt(int x, int y, int records) const;
    // The data column whose title's right edge is at (x, y), within 2 pixels; -1 when none.
    int ResizeEdgeAt(int x, int y) const;

private:
    std::function<Shape()> shape_;
    const std::vector<std::unique_ptr<TColumn>> &columns_;
    std::function<QSize()> viewport_;
};
