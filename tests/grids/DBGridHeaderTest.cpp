// The title row: a click on a title tells the grid which data column it was, a drag of a title's right
// edge resizes its column and is no click, and a sort mark paints in its own title only.
#include <QImage>

#include "GridHarness.h"

namespace {

// A point of the canvas (device pixels) as the viewport's mouse events take it.
QPoint Logical(const GridHarness &h, QPoint device)
{
    const qreal dpr = h.grid->DevicePixelRatio();
    return QPoint(int(device.x() / dpr), int(device.y() / dpr));
}

QPoint TitleMiddle(const GridHarness &h, int col) { return h.grid->CellRect(col, 0).center(); }
// On the line right of a column's title, where the drag that resizes it starts.
QPoint RightEdge(const GridHarness &h, int col)
{
    const TRect r = h.grid->CellRect(col, 0);
    return QPoint(r.right() + 1, r.center().y());
}

void Press(GridHarness &h, QPoint device)
{
    QTest::mousePress(h.Viewport(), Qt::LeftButton, Qt::NoModifier, Logical(h, device));
}
void MoveTo(GridHarness &h, QPoint device) { QTest::mouseMove(h.Viewport(), Logical(h, device)); }
void Release(GridHarness &h, QPoint device)
{
    QTest::mouseRelease(h.Viewport(), Qt::LeftButton, Qt::NoModifier, Logical(h, device));
}

QImage Grab(const GridHarness &h) { return h.Viewport()->grab().toImage(); }

// The smallest rectangle holding every pixel where the images differ; empty when none do.
QRect Differences(const QImage &a, const QImage &b)
{
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

TEST(DBGridHeader, PressAndReleaseOnOneTitleIsAClickOnItsDataColumn)
{
    // Titles by their place on screen: 0 is the corner over the indicator, 1 the leftmost title.
    struct Case
    {
        const char *name;
        bool scrolled;  // the columns scrolled right first
        int press, release;
        int clicked;  // the title told as clicked; 0: none
    } cases[] = {
        {"the first title", false, 1, 1, 1},
        {"a later title", false, 4, 4, 4},
        {"released on another title", false, 2, 3, 0},
        {"the corner", false, 0, 0, 0},
        // The data column counts from the first field, not from the first column on screen.
        {"a title of scrolled columns", true, 2, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h;
        ASSERT_TRUE(h.ready);
        if (c.scrolled) {
            h.Key(Qt::Key_End);
            ASSERT_GT(h.grid->LeftCol(), 1);
        }
        const auto gridCol = [&](int place) { return place == 0 ? 0 : h.grid->LeftCol() + place - 1; };
        std::vector<int> clicks;
        h.grid->OnTitleClick = [&](int dataCol) { clicks.push_back(dataCol); };
        const QString state = h.State();
        Press(h, TitleMiddle(h, gridCol(c.press)));
        Release(h, TitleMiddle(h, gridCol(c.release)));
        EXPECT_EQ(clicks, c.clicked ? std::vector<int>{gridCol(c.clicked) - 1} : std::vector<int>{});
        EXPECT_EQ(h.State(), state) << "a title click moves nothing";
        EXPECT_TRUE(h.Errors.isEmpty()) << h.Errors.join('\n').toStdString();
    }
}

// Also a press on a title released in a record's row, and on a record released on a title.
TEST(DBGridHeader, APressAndReleaseNotBothOnTheTitleIsNoClick)
{
    GridHarness h;
    ASSERT_TRUE(h.ready);
    int clicks = 0;
    h.grid->OnTitleClick = [&](int) { ++clicks; };
    Press(h, TitleMiddle(h, 2));
    Release(h, h.grid->CellRect(2, 2).center());
    Press(h, h.grid->CellRect(3, 3).center());
    Release(h, TitleMiddle(h, 3));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(h.State(), At(3, 3, 3)) << "the record pressed on becomes current, as before";
}

TEST(DBGridHeader, DraggingATitlesRightEdgeResizesItsColumnAndIsNoClick)
{
    struct Case
    {
        const char *name;
        bool resize;  // dgColumnResize
        int dx;
        std::function<int(int width)> expected;
        Qt::CursorShape onEdge;
    } cases[] = {
        {"wider", true, 30, [](int w) { return w + 30; }, Qt::SplitHCursor},
        {"narrower", true, -15, [](int w) { return w - 15; }, Qt::SplitHCursor},
        {"no narrower than 4 pixels", true, -1000, [](int) { return 4; }, Qt::SplitHCursor},
        {"without column resizing", false, 30, [](int w) { return w; }, Qt::ArrowCursor},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridSetup setup;
        if (!c.resize) setup.beforeLoaded = [](TDBGrid *g) { g->Options >> dgColumnResize; };
        GridHarness h(setup);
        ASSERT_TRUE(h.ready);
        int clicks = 0;
        h.grid->OnTitleClick = [&](int) { ++clicks; };
        std::vector<int> widths;
        for (int i = 0; i < h.grid->ColumnCount(); ++i) widths.push_back(h.grid->Columns(i)->Width);
        const QPoint edge = RightEdge(h, colCategory);

        MoveTo(h, TitleMiddle(h, colCategory));
        EXPECT_EQ(h.Viewport()->cursor().shape(), Qt::ArrowCursor) << "inside a title";
        MoveTo(h, edge);
        EXPECT_EQ(h.Viewport()->cursor().shape(), c.onEdge) << "on the edge";
        Press(h, edge);
        MoveTo(h, edge + QPoint(c.dx, 0));
        Release(h, edge + QPoint(c.dx, 0));

        std::vector<int> expected = widths;
        expected[colCategory - 1] = c.expected(widths[colCategory - 1]);
        std::vector<int> now;
        for (int i = 0; i < h.grid->ColumnCount(); ++i) now.push_back(h.grid->Columns(i)->Width);
        EXPECT_EQ(now, expected);
        EXPECT_EQ(clicks, 0);
        // The columns right of it follow the edge.
        EXPECT_EQ(h.grid->CellRect(colCategory + 1, 1).left(), h.grid->CellRect(colCategory, 1).right() + 2);
        EXPECT_EQ(h.State(), At(1, 1, 1));
        EXPECT_EQ(h.Check(), "");
    }
}

// A mark changes pixels inside the right half of its own title and nowhere else; the two marks differ,
// and taking the mark away paints the title as before.
TEST(DBGridHeader, ASortMarkPaintsInTheRightOfItsTitleOnly)
{
    GridHarness h;
    ASSERT_TRUE(h.ready);
    const QImage plain = Grab(h);
    int lastWhole = h.grid->LeftCol();  // the last title wholly on screen
    while (h.grid->CellRect(lastWhole + 1, 0).right() < plain.width()) ++lastWhole;
    ASSERT_GT(lastWhole, int(colCommonName));
    for (const int col : {int(colSpeciesNo), int(colCommonName), lastWhole}) {
        SCOPED_TRACE(col);
        const TRect title = h.grid->CellRect(col, 0);
        const QRect rightHalf = QRect(title.left() + title.width() / 2, title.top(), title.width() - title.width() / 2,
                                      title.height())
                                    .adjusted(0, 1, -1, -1)  // inside the title's edges
                                    .intersected(plain.rect());
        QImage marked[2];
        for (const TSortMark mark : {smAscending, smDescending}) {
            h.grid->Header().SetSortMark(col - 1, mark);
            EXPECT_EQ(h.grid->Header().SortMark(col - 1), mark);
            const QImage image = Grab(h);
            const QRect changed = Differences(plain, image);
            EXPECT_FALSE(changed.isEmpty()) << "no mark painted";
            EXPECT_TRUE(rightHalf.contains(changed)) << "painted outside the title's right half";
            marked[mark == smDescending] = image;
        }
        EXPECT_FALSE(marked[0] == marked[1]) << "up and down look alike";
        h.grid->Header().SetSortMark(col - 1, smNone);
        EXPECT_TRUE(Grab(h) == plain) << "the title is not as before";
    }
}
