// What the grid paints: fixed cells in the button face, data cells on the window colour, the current
// cell highlighted (the pixels of a fixed window: SQLite only), the values read placed by alignment, and
// only a title row over an empty table (on both engines).
#include <QImage>
#include <QPainter>
#include <QPalette>

#include "GridHarness.h"

namespace {

QImage Grab(const GridHarness &h) { return h.Viewport()->grab().toImage(); }

QRgb Face() { return QApplication::palette().color(QPalette::Button).rgb(); }
QRgb WindowColour() { return ColorToQColor(clWindow).rgb(); }  // the window colour: Qt's base role
QRgb Highlight() { return QApplication::palette().color(QPalette::Highlight).rgb(); }

// Pixels of the cell (inclusive, as far as it is on the image) that differ from colour.
int Differing(const QImage &image, const QRect &cell, QRgb colour)
{
    const QRect rect = cell.intersected(image.rect());
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != colour) ++n;
    return n;
}

// Left and right ends of the pixels of the cell that differ from colour; (-1, -1) when none do.
std::pair<int, int> InkSpan(const QImage &image, const QRect &cell, QRgb colour)
{
    const QRect rect = cell.intersected(image.rect());
    int left = -1, right = -1;
    for (int x = rect.left(); x <= rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            if (image.pixel(x, y) != colour) {
                if (left < 0) left = x;
                right = x;
                break;
            }
    return {left, right};
}

QPoint Inside(const TRect &cell) { return cell.topLeft() + QPoint(1, 1); }  // inside the edges, before the text

class DBGridPaintRecords : public OnEngine<>
{
};

}  // namespace

TEST(DBGridPaint, FixedCellsUseTheButtonFaceAndDataCellsTheWindowColour)
{
    GridHarness h;
    ASSERT_TRUE(h.ready);
    ASSERT_TRUE(h.grid->Widget()->hasFocus());
    ASSERT_NE(Face(), WindowColour());
    const QImage image = Grab(h);
    ASSERT_EQ(image.size(), h.Viewport()->size() * h.grid->DevicePixelRatio());
    const int cols = h.grid->VisibleColCount();
    ASSERT_GT(cols, 3);

    EXPECT_EQ(image.pixel(Inside(h.grid->CellRect(0, 0))), Face()) << "corner";
    for (int col = 1; col <= cols; ++col) {
        SCOPED_TRACE(col);
        EXPECT_EQ(image.pixel(Inside(h.grid->CellRect(col, 0))), Face()) << "title";
        // Each title shows its text.
        EXPECT_GT(Differing(image, h.grid->CellRect(col, 0).adjusted(1, 1, -1, -1), Face()), 0) << "title text";
    }
    for (int row = 1; row <= h.table->RecordsInWindow(); ++row) {
        SCOPED_TRACE(row);
        const TRect indicator = h.grid->CellRect(0, row);
        EXPECT_EQ(image.pixel(Inside(indicator)), Face()) << "indicator";
        // The mark stands in the current row's indicator only.
        const int marked = Differing(image, indicator.adjusted(1, 1, -1, -1), Face());
        if (row == h.grid->Row()) EXPECT_GT(marked, 0) << "current row has no mark";
        else EXPECT_EQ(marked, 0) << "mark on another row";
        for (int col = 1; col <= cols; ++col) {
            const QRgb expected = row == h.grid->Row() && col == h.grid->Col() ? Highlight() : WindowColour();
            EXPECT_EQ(image.pixel(Inside(h.grid->CellRect(col, row))), expected) << "col " << col;
        }
    }
    EXPECT_EQ(h.Check(), "");
}

TEST(DBGridPaint, TheHighlightFollowsTheCurrentCell)
{
    GridHarness h;
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_Down);
    h.Key(Qt::Key_Down);
    h.Key(Qt::Key_Right);
    ASSERT_EQ(h.State(), "recno=3 row=3 col=2 state=browse");
    const QImage image = Grab(h);
    EXPECT_EQ(image.pixel(Inside(h.grid->CellRect(2, 3))), Highlight());
    EXPECT_EQ(image.pixel(Inside(h.grid->CellRect(1, 1))), WindowColour());
    EXPECT_EQ(image.pixel(Inside(h.grid->CellRect(1, 3))), WindowColour());
    EXPECT_GT(Differing(image, h.grid->CellRect(0, 3).adjusted(1, 1, -1, -1), Face()), 0);
    EXPECT_EQ(Differing(image, h.grid->CellRect(0, 1).adjusted(1, 1, -1, -1), Face()), 0);
}

TEST_P(DBGridPaintRecords, TextStandsByTheColumnsAlignment)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    const QImage image = Grab(h);
    TCanvas canvas;
    *canvas.Font = h.grid->Font;
    struct Case
    {
        int col;
        const char *text;  // row 2: species 20
    } cases[] = {{colSpeciesNo, "20"}, {colCategory, "Cat2"}, {colLengthCm, "5.08"}, {colLengthIn, "2"},
                 {colSpeciesName, "Piscis 2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const TRect cell = h.grid->CellRect(c.col, 2);
        const auto [left, right] = InkSpan(image, cell, WindowColour());
        ASSERT_GE(left, 0) << "no text painted";
        const int width = canvas.TextWidth(QString::fromLatin1(c.text));
        if (h.grid->Columns(c.col - 1)->Alignment() == taRightJustify) {
            const int end = cell.left() + cell.width() - 3;  // the text ends 3 pixels before the edge
            EXPECT_LE(right, end);
            EXPECT_GE(right, end - 3);
            EXPECT_GE(left, end - width - 1);
        } else {
            EXPECT_GE(left, cell.left() + 2);  // the text starts 2 pixels from the edge
            EXPECT_LE(left, cell.left() + 4);
            EXPECT_LE(right, cell.left() + 2 + width);
        }
    }
}

TEST_P(DBGridPaintRecords, AnEmptyTableShowsTheTitleRowAndNoDataRows)
{
    GridSetup setup;
    setup.sql = QString();
    GridHarness h(setup, engine());
    ASSERT_TRUE(h.ready);
    EXPECT_EQ(h.table->RecordsInWindow(), 0);
    EXPECT_EQ(h.State(), "recno=-1 row=1 col=1 state=browse");
    const QImage image = Grab(h);
    const int cols = h.grid->VisibleColCount();
    ASSERT_GT(cols, 3);
    for (int col = 0; col <= cols; ++col) EXPECT_EQ(image.pixel(Inside(h.grid->CellRect(col, 0))), Face()) << col;
    EXPECT_GT(Differing(image, h.grid->CellRect(1, 0).adjusted(1, 1, -1, -1), Face()), 0) << "title text";
    // Below the title row: the window colour everywhere, no indicator cells, no lines, no text.
    const int top = h.grid->TitleHeight() + 1;
    const QRect below(0, top, image.width(), image.height() - top);
    EXPECT_EQ(Differing(image, below, WindowColour()), 0);
    EXPECT_EQ(h.Check(), "");
}

// On a screen with twice the pixels the fonts are twice as tall (the form scales its controls), and the
// indicator column and its arrow grow with them, as the rows do.
TEST(DBGridPaint, TheIndicatorScalesWithTheRows)
{
    struct Look
    {
        int width, rowHeight, markHeight;
    };
    const auto look = [](bool doubled) {
        GridSetup setup;
        if (doubled)
            setup.beforeLoaded = [](TDBGrid *g) {
                g->ParentFont = false;
                g->ScaleBy(2, 1);
            };
        GridHarness h(setup);
        EXPECT_TRUE(h.ready);
        const QImage image = Grab(h);
        const TRect indicator = h.grid->CellRect(0, h.grid->Row()).adjusted(1, 1, -1, -1);
        int top = -1, bottom = -1;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                if (image.pixel(x, y) != Face()) {
                    if (top < 0) top = y;
                    bottom = y;
                }
        return Look{h.grid->IndicatorWidth(), h.grid->RowHeight(), top < 0 ? 0 : bottom - top + 1};
    };
    const Look normal = look(false), doubled = look(true);
    ASSERT_GT(normal.markHeight, 0);
    EXPECT_NEAR(double(doubled.rowHeight) / normal.rowHeight, 2.0, 0.25);
    EXPECT_EQ(doubled.width, 2 * normal.width);
    EXPECT_NEAR(double(doubled.markHeight) / normal.markHeight, 2.0, 0.25);
}

// A text too wide for its cell shows its start and "...": a number keeps its leading digits. The cell
// holds exactly the pixels of that text drawn where a left text starts, or a right one ends.
TEST(DBGridPaint, TextTooWideShowsItsStartAndDots)
{
    GridSetup setup;
    setup.sql = "INSERT INTO \"biolife.DB\" VALUES (10, 'Triggerfish', 'Clown Triggerfish', 'Ballistoides conspicillum', "
                "60.0, 23.6220472440945, NULL, NULL);\n";
    GridHarness h(setup);
    ASSERT_TRUE(h.ready);
    struct Case
    {
        int col, width;
        const char *value;
    } cases[] = {{colLengthIn, 40, "23.6220472440945"}, {colSpeciesName, 60, "Ballistoides conspicillum"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        h.grid->Columns(c.col - 1)->Width = c.width;
        h.grid->Widget()->update();
        QApplication::processEvents();
        const QImage image = Grab(h);
        const TRect cell = h.grid->CellRect(c.col, 1);
        TCanvas measure;
        *measure.Font = h.grid->Font;
        const bool right = h.grid->Columns(c.col - 1)->Alignment() == taRightJustify;
        const int room = cell.width() - (right ? 3 : 2);
        // The longest start that fits with the dots, found one character at a time.
        QString shown;
        for (int n = int(strlen(c.value)); n > 0 && shown.isEmpty(); --n)
            if (measure.TextWidth(QString::fromLatin1(c.value, n) + "...") <= room) shown = QString::fromLatin1(c.value, n) + "...";
        ASSERT_TRUE(shown.startsWith(QString::fromLatin1(c.value, 2))) << shown.toStdString();
        QImage expected(cell.size(), image.format());
        {
            QPainter painter(&expected);
            TCanvas canvas;
            canvas.Begin(&painter);
            *canvas.Font = h.grid->Font;
            canvas.Brush->Color = clWindow;
            const TRect r(QPoint(0, 0), cell.size());
            const int x = right ? r.width() - 3 - canvas.TextWidth(shown) : 2;
            canvas.TextRect(r, x, 2, shown);
            canvas.End();
        }
        EXPECT_EQ(image.copy(cell), expected) << "the cell does not show " << shown.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, DBGridPaintRecords, BothEngines(), engineCaseName);
