#pragma once
// The grid's title row: it paints the titles and their sort marks, resizes a column by the drag of
// its title's right edge, and tells the grid of a click on a title.
//
// It plays QHeaderView's part for the grid but is no widget of its own: the grid paints its one
// viewport whole, in one pass, and every rectangle it gives (cells, titles, the editor's place) is in
// that viewport's pixels. So the title row paints on the grid's canvas and is handed the grid's mouse
// events in device pixels, and asks the layout where its titles are.
#include <Qt>
#include <functional>

#include "Column.h"
#include "Graphics.h"

class QPolygon;
class TGridLayout;

// The look of a fixed cell, a title or an indicator cell: the button face, raised edges, the text 2
// pixels in from the top left.
void PaintFixedCell(TCanvas &canvas, const TRect &r, const TFont &font, const QString &text);

class TGridHeader
{
public:
    struct Hooks
    {
        std::function<bool()> canResize;           // whether a title's edge may be dragged now
        std::function<void()> resized;             // a drag moved an edge
        std::function<void()> changed;             // the title row needs painting again
        std::function<void(int dataCol)> clicked;  // pressed and released on one title, no edge dragged
    };
    // The layout and the font are the grid's and outlive the title row.
    TGridHeader(const TGridLayout &layout, const TFont &titleFont, Hooks hooks);

    // Data columns count from 0 in field order, as TDBGrid::Columns does.
    bool Visible() const;
    QString Title(int dataCol) const;    // empty when there is no such column
    TRect TitleRect(int dataCol) const;  // empty without titles, or when the column is scrolled out
    TSortMark SortMark(int dataCol) const;
    // A small triangle at the right of the title, pointing up for ascending and down for descending.
    void SetSortMark(int dataCol, TSortMark mark);
    // A small funnel in the top-left corner cell: the records shown are filtered.
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool filtered);
    // Whether a point (device pixels) is in the corner cell.
    bool InCorner(int x, int y) const;

    void Paint(TCanvas &canvas) const;

    // Mouse, in device pixels of the grid's canvas.
    Qt::CursorShape CursorAt(int x, int y) const;
    bool MouseDown(int x, int y);  // true when the press is the title row's: on an edge or a title
    void MouseDrag(int x);
    void MouseUp(int x, int y, bool leftButton);

private:
    static constexpr int kMinWidth = 4;  // a column dragged narrower stays this wide
    int titleAt(int x, int y) const;     // the grid column of the title at a point; -1 when none
    void paintMark(TCanvas &canvas, const TRect &title, TSortMark mark) const;
    void paintFilterMark(TCanvas &canvas, const TRect &corner) const;
    void paintShape(TCanvas &canvas, const TRect &cell, const QPolygon &shape) const;

    const TGridLayout &layout_;
    const TFont &titleFont_;
    Hooks hooks_;
    bool filtered_ = false;
    int resizingCol_ = -1;  // grid columns
    int resizeStartX_ = 0;
    int resizeStartWidth_ = 0;
    int pressedCol_ = -1;
};
