// The look of the species grid: cell colours read back from the rendered grid.
#include <QApplication>
#include <QPalette>

#include "Form1Fixture.h"

namespace {
QString lengthRows()
{
    // Record numbers follow the keys; lengths in inches pick the text colour.
    const char *lengths[] = {"20", "20.01", "NULL", "30", "10", "25", "19.99", "21"};
    QString sql = TestDatabase::SpeciesSchema();
    for (int i = 0; i < 40; ++i)
        sql += QStringLiteral("INSERT INTO \"biolife.DB\" (\"Species No\", \"Category\", \"Length_In\") VALUES (%1, 'C', %2);\n")
                   .arg(i + 1)
                   .arg(lengths[i % 8]);
    return sql;
}

enum Colour { Odd, Even, Black, White, Red, WindowText, Other };

Colour classify(QRgb p)
{
    const QColor c(p);
    if (c == QColor(235, 254, 235)) return Odd;
    if (c == QColor(202, 236, 215)) return Even;
    if (c == QColor(0, 0, 0)) return Black;
    if (std::min({c.red(), c.green(), c.blue()}) > 190) return White;
    if (c.red() > 150 && c.green() < 90 && c.blue() < 90) return Red;
    if (c.red() < 90 && c.green() < 90 && c.blue() < 90) return WindowText;
    return Other;
}

const char *name(Colour c)
{
    static const char *names[] = {"odd", "even", "black", "white", "red", "windowtext", "other"};
    return names[c];
}
}

class RowColouring : public Form1Test
{
protected:
    RowColouring() : Form1Test(lengthRows()) {}

    // "background/text" of a data cell: the background next to its right edge, the text colour as
    // the most saturated or darkest pixel that differs from the background.
    QString cell(const QImage &image, int col, int row)
    {
        const TRect r = grid->CellRect(col, row);
        const Colour background = classify(image.pixel(r.right() - 2, r.center().y()));
        // Antialiased edges give shades between ink and background: the strongest ink wins.
        bool seen[Other + 1] = {};
        for (int y = r.top() + 1; y < r.bottom(); ++y)
            for (int x = r.left() + 1; x < r.right(); ++x) seen[classify(image.pixel(x, y))] = true;
        const char *text = "none";
        for (Colour ink : {WindowText, Red, White})
            if (ink != background && seen[ink] && (ink == White) == (background == Black)) text = name(ink);
        return QStringLiteral("%1/%2").arg(name(background), text);
    }
};

TEST_F(RowColouring, CellsFollowTheRecordNumberTheCurrentRowAndTheLength)
{
    const QImage image = render();
    const struct { int row; const char *look; const char *why; } cases[] = {
        {1, "black/white", "current record, 20 in"},
        {2, "even/windowtext", "record 2, 20.01 in"},
        {3, "odd/red", "record 3, null length counts as 0"},
        {4, "even/windowtext", "record 4, 30 in"},
        {5, "odd/red", "record 5, 10 in"},
        {7, "odd/red", "record 7, 19.99 in"},
        {8, "even/windowtext", "record 8, 21 in"},
        {9, "odd/red", "record 9, exactly 20 in"},
    };
    for (const auto &c : cases) EXPECT_EQ(cell(image, 2, c.row), c.look) << c.why;  // the "Category" column
    // The whole current row is black, not only the selected cell.
    for (int col = 1; col <= 8; ++col) {
        const TRect r = grid->CellRect(col, 1);
        if (!r.isEmpty() && r.right() < image.width()) {
            EXPECT_TRUE(cell(image, col, 1).startsWith("black/")) << col;
        }
    }
}

TEST_F(RowColouring, ColoursMoveWithTheRecordsWhenTheGridScrolls)
{
    const int visible = grid->VisibleRowCount();
    ASSERT_EQ(Form1->Table1->RecordsInWindow(), visible);
    Form1->Table1->MoveBy(visible);  // one past the window: the grid scrolls by one record
    ASSERT_EQ(grid->Row(), visible);
    const QImage image = render();
    EXPECT_EQ(cell(image, 2, 1), "even/windowtext");  // record 2 is now on top
    EXPECT_EQ(cell(image, 2, 2), "odd/red");          // record 3
    EXPECT_TRUE(cell(image, 2, visible).startsWith("black/"));
}

TEST_F(RowColouring, TheRecordBeingInsertedIsTheBlackCurrentRow)
{
    Form1->Table1->MoveBy(2);
    Form1->Table1->Insert();
    ASSERT_EQ(Form1->Table1->RecNo(), -1);
    const QImage image = render();
    EXPECT_EQ(cell(image, 2, 3), "black/none");
    EXPECT_EQ(cell(image, 2, 4), "odd/red");  // record 3 moved down one row
    Form1->Table1->Cancel();
}

TEST_F(RowColouring, TitleRowAndIndicatorKeepTheGridsFixedColours)
{
    const QImage image = render();
    const QColor face = QApplication::palette().color(QPalette::Button);
    const TRect title = grid->CellRect(2, 0);
    EXPECT_EQ(QColor(image.pixel(title.right() - 3, title.center().y())), face);
    const TRect indicator = grid->CellRect(0, 2);
    EXPECT_EQ(QColor(image.pixel(indicator.center())), face);
}
