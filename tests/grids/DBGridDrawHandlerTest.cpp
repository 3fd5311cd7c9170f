// OnDrawColumnCell runs after the grid's own drawing of the cell. The grid holds that drawing back
// while the handler runs, and drops it when the handler draws the same cell over it: the pixels must be
// those of drawing both, in order.
#include <gtest/gtest.h>

#include "GridHarness.h"

namespace {
QImage grab(GridHarness &h)
{
    h.Viewport()->repaint();
    return h.Viewport()->grab().toImage();
}

// What a handler does after the grid drew the cell with its prepared colours.
using Drawing = std::function<void(TDBGrid *, const TRect &, int, TColumn *, TGridDrawState)>;

// The look with the grid's default drawing and the handler, as the grid paints it.
QImage withHandler(GridHarness &h, const Drawing &handler)
{
    h.grid->DefaultDrawing = true;
    h.grid->OnDrawColumnCell = [&](TObject *, const TRect &r, int c, TColumn *col, TGridDrawState s) { handler(h.grid, r, c, col, s); };
    return grab(h);
}

// The same look, drawn twice by hand: the default cell, then the handler.
QImage drawnTwice(GridHarness &h, const Drawing &handler)
{
    h.grid->DefaultDrawing = false;
    h.grid->OnDrawColumnCell = [&](TObject *, const TRect &r, int c, TColumn *col, TGridDrawState s) {
        h.grid->DefaultDrawColumnCell(r, c, col, s);
        handler(h.grid, r, c, col, s);
    };
    const QImage image = grab(h);
    h.grid->DefaultDrawing = true;
    return image;
}
}

TEST(DBGridDrawHandler, LooksAsIfTheCellWereDrawnTwice)
{
    const struct { const char *name; Drawing handler; } cases[] = {
        {"recolours and redraws the cell",
         [](TDBGrid *g, const TRect &r, int c, TColumn *col, TGridDrawState s) {
             g->Canvas->Brush->Color = 0x00EBFEEB;
             g->Canvas->Font->Color = clRed;
             g->DefaultDrawColumnCell(r, c, col, s);
         }},
        {"recolours but draws nothing",
         [](TDBGrid *g, const TRect &, int, TColumn *, TGridDrawState) { g->Canvas->Brush->Color = clBlack; }},
        {"fills part of the cell",
         [](TDBGrid *g, const TRect &r, int, TColumn *, TGridDrawState) {
             g->Canvas->Brush->Color = clRed;
             g->Canvas->FillRect(TRect(r.left(), r.top(), r.width() / 2, r.height()));
         }},
        {"draws a smaller cell",
         [](TDBGrid *g, const TRect &r, int c, TColumn *col, TGridDrawState s) {
             g->Canvas->Brush->Color = 0x00D7ECCA;
             g->DefaultDrawColumnCell(r.adjusted(4, 2, -4, -2), c, col, s);
         }},
    };
    GridHarness h;
    h.button->Widget()->setFocus(Qt::OtherFocusReason);  // no focus rectangle, which only default drawing adds
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage twice = drawnTwice(h, c.handler);
        const QImage once = withHandler(h, c.handler);
        ASSERT_EQ(once.size(), twice.size());
        int differing = 0;
        for (int y = 0; y < once.height(); ++y)
            for (int x = 0; x < once.width(); ++x) differing += once.pixel(x, y) != twice.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}
