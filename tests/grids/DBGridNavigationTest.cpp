// Moving the current cell with the keyboard and the mouse over a table larger than one screen.
#include <QScrollBar>

#include "GridHarness.h"

namespace {

// The expectations for the end of the table are computed from this count. It must stay above three
// screens of rows, or the key test stops at its own precondition.
constexpr int kRows = 200;  // species 10, 20, ..., 2000

// The expectation is a function because the cases are built before any test runs, while the number
// of visible rows is known only once a grid exists.
struct KeyCase
{
    const char *name;
    std::vector<Stroke> keys;
    // The expected state, given the number of rows the grid shows.
    std::function<QString(int rows)> expected;
};

// GoogleTest finds this overload through the namespace of KeyCase and uses it to print the
// parameter; without it a failing case would be shown as raw bytes.
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

// Each case starts on record 1, row 1, column 1. A move past the screen's edge leaves the record
// on the edge row: with 10 visible rows PageDown gives record 11 on row 10, a second one record 21
// on row 10, and Ctrl+End then PageUp gives record 190 on row 1. A record number of -1 stands for
// an appended record not yet posted, which sits on the last row.
const KeyCase kKeyCases[] = {
    {"Down three times", {Down, Down, Down}, [](int) { return At(4, 4, 1); }},
    {"Up on the first record stays", {Up}, [](int) { return At(1, 1, 1); }},
    {"Down twice then Up", {Down, Down, Up}, [](int) { return At(2, 2, 1); }},
    {"PageDown moves a screen", {PageDown}, [](int v) { return At(v + 1, v, 1); }},
    {"PageDown twice", {PageDown, PageDown}, [](int v) { return At(2 * v + 1, v, 1); }},
    {"PageDown then PageUp", {PageDown, PageUp}, [](int) { return At(1, 1, 1); }},
    {"Ctrl+End reaches the last record", {CtrlEnd}, [](int v) { return At(kRows, v, 1); }},
    {"Ctrl+End then PageUp", {CtrlEnd, PageUp}, [](int v) { return At(kRows - v, 1, 1); }},
    {"Ctrl+End then Up", {CtrlEnd, Up}, [](int v) { return At(kRows - 1, v - 1, 1); }},
    {"Ctrl+End then Ctrl+Home", {CtrlEnd, CtrlHome}, [](int) { return At(1, 1, 1); }},
    {"End goes to the last column", {End}, [](int) { return At(1, 1, colGraphic); }},
    {"End then Home", {End, Home}, [](int) { return At(1, 1, colSpeciesNo); }},
    {"Right twice", {Right, Right}, [](int) { return At(1, 1, 3); }},
    {"Right then Left", {Right, Left}, [](int) { return At(1, 1, 1); }},
    {"Left on the first column stays", {Left}, [](int) { return At(1, 1, 1); }},
    {"Right on the last column stays", {End, Right}, [](int) { return At(1, 1, colGraphic); }},
    {"Tab goes right", {Tab, Tab}, [](int) { return At(1, 1, 3); }},
    {"Shift+Tab goes left", {Tab, Tab, ShiftTab}, [](int) { return At(1, 1, 2); }},
    {"Tab on the last column goes to the next record", {End, Tab}, [](int) { return At(2, 2, 1); }},
    {"Shift+Tab on the first column goes to the record above", {Down, ShiftTab}, [](int) { return At(1, 1, colGraphic); }},
    {"Down on the last record appends", {CtrlEnd, Down}, [](int v) { return At(-1, v, 1, "insert"); }},
    {"Down again on the appended record stays", {CtrlEnd, Down, Down}, [](int v) { return At(-1, v, 1, "insert"); }},
    {"Up from the appended record drops it", {CtrlEnd, Down, Up}, [](int v) { return At(kRows, v, 1); }},
    {"Tab on the last cell appends", {CtrlEnd, End, Tab}, [](int v) { return At(-1, v, 1, "insert"); }},
    {"Shift+Tab from the appended record drops it", {CtrlEnd, End, Tab, ShiftTab},
     [](int v) { return At(kRows, v, colGraphic); }},
};

GridSetup BigTable()
{
    GridSetup setup;
    setup.sql = TestDatabase::SpeciesRows(kRows);
    return setup;
}

class DBGridNavigation : public OnEngine<>
{
};

// Each key case on each engine is a test of its own.
class DBGridKeys : public OnEngine<std::tuple<Engine, KeyCase>>
{
};

}  // namespace

TEST_P(DBGridKeys, MoveTheCurrentCell)
{
    const KeyCase &c = std::get<KeyCase>(GetParam());
    GridHarness h(BigTable(), engine());
    ASSERT_TRUE(h.ready);
    const int rows = h.grid->VisibleRowCount();
    // Integer division makes the limit 66 rows: at 65 rows a double PageDown ends on record 131,
    // still short of the end.
    ASSERT_LT(rows, kRows / 3);  // the table is several screens long
    for (const Stroke &s : c.keys) h.Key(s.key, s.modifiers);
    EXPECT_EQ(h.State(), c.expected(rows));
    EXPECT_EQ(h.Check(), "");
    EXPECT_EQ(h.Errors.join('\n'), "");
    // An appended record has the number -1 and no place on the scroll bar to compare; for the
    // others the bar counts from 0, so record 11 stands at value 10.
    if (h.table->RecNo() > 0) {
        EXPECT_EQ(h.View()->verticalScrollBar()->value(), h.table->RecNo() - 1);
    }
    EXPECT_EQ(h.Count(), QString::number(kRows));  // moving writes nothing
}

// Combine pairs every case with each engine. GoogleTest wants unique names of letters, digits and
// underscores, so the engine suffix keeps the two runs of a case apart.
INSTANTIATE_TEST_SUITE_P(Cases, DBGridKeys, ::testing::Combine(BothEngines(), ::testing::ValuesIn(kKeyCases)),
                         [](const auto &info) {
                             return CaseName(std::get<KeyCase>(info.param).name) +
                                    engineSuffix(std::get<Engine>(info.param));
                         });

TEST_P(DBGridNavigation, CtrlEndShowsTheLastScreenOfTheTable)
{
    GridHarness h(BigTable(), engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_End, Qt::ControlModifier);
    const int rows = h.grid->VisibleRowCount();
    QStringList keys;
    // With 20 visible rows this runs over records 181 to 200 and lists the keys 1810 to 2000.
    for (int recno = kRows - rows + 1; recno <= kRows; ++recno) keys << QString::number(recno * 10);
    EXPECT_EQ(h.Window(), keys.join(' '));
    EXPECT_EQ(h.table->FieldByName("Common_Name")->AsString(), "Fish 200");
    EXPECT_TRUE(h.table->Eof());
    EXPECT_EQ(h.Check(), "");
}

TEST_P(DBGridNavigation, UpFromTheAppendedRecordWritesNothing)
{
    GridHarness h(BigTable(), engine());
    ASSERT_TRUE(h.ready);
    // The full dump is taken before the first key press, because an unchanged row count alone
    // would miss an altered value.
    const QString before = h.Dump();
    h.Key(Qt::Key_End, Qt::ControlModifier);
    h.Key(Qt::Key_Down);
    ASSERT_EQ(h.table->State(), dsInsert);
    EXPECT_TRUE(h.Window().endsWith(" 2000 new")) << h.Window().toStdString();
    h.Key(Qt::Key_Up);
    EXPECT_EQ(h.table->State(), dsBrowse);
    EXPECT_FALSE(h.Window().contains("new"));
    EXPECT_EQ(h.Count(), QString::number(kRows));
    EXPECT_EQ(h.Dump(), before);
    EXPECT_EQ(h.Check(), "");
}

// Positions are grid coordinates: column 0 is the indicator, row 0 the title row, and data starts
// at 1 in both directions.
struct ClickCase
{
    const char *name;
    int col, row;
    QString expected;
};

TEST_P(DBGridNavigation, ClickingACellMakesItCurrent)
{
    const ClickCase cases[] = {
        {"a data cell", 3, 4, At(4, 4, 3)},
        {"the title row changes nothing", 3, 0, At(1, 1, 1)},
        {"the indicator moves the record only", 0, 5, At(5, 5, 1)},
        {"the current cell opens the editor", 1, 1, At(1, 1, 1) + " editor=10"},
    };
    for (const ClickCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new grid for each case puts the current cell back at column 1, row 1, which the title
        // and editor cases depend on.
        GridHarness h(BigTable(), engine());
        ASSERT_TRUE(h.ready);
        h.Click(c.col, c.row);
        EXPECT_EQ(h.State(), c.expected);
        EXPECT_EQ(h.Check(), "");
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

TEST_P(DBGridNavigation, TheCurrentColumnIsScrolledIntoView)
{
    struct Case
    {
        const char *name;
        std::vector<Stroke> keys;
        int col;
        bool scrolled;
    } cases[] = {
        {"End", {End}, colGraphic, true},
        {"Right to the end", {Right, Right, Right, Right, Right, Right, Right}, colGraphic, true},
        {"Tab to the end", {Tab, Tab, Tab, Tab, Tab, Tab, Tab}, colGraphic, true},
        {"End then Home", {End, Home}, colSpeciesNo, false},
        {"End then the next row by Tab", {End, Tab}, colSpeciesNo, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h(BigTable(), engine());
        ASSERT_TRUE(h.ready);
        // Cell rectangles are in device pixels and the widget's width in logical ones: a viewport
        // of 400 at a ratio of 1.5 is 600 here.
        const int width = int(h.Viewport()->width() * h.grid->DevicePixelRatio());
        ASSERT_GT(h.grid->CellRect(colGraphic, 0).right(), width) << "the last column must start off screen";
        for (const Stroke &s : c.keys) h.Key(s.key, s.modifiers);
        EXPECT_EQ(h.grid->Col(), c.col);
        EXPECT_EQ(h.grid->LeftCol() > colSpeciesNo, c.scrolled) << "left col " << h.grid->LeftCol();
        const TRect cell = h.grid->CellRect(h.grid->Col(), h.grid->Row());
        // Has to hold before the next check means anything, since an empty rectangle could also
        // end left of the edge.
        EXPECT_FALSE(cell.isEmpty());
        EXPECT_LT(cell.right(), width);
        // The horizontal bar counts columns, not pixels.
        EXPECT_EQ(h.View()->horizontalScrollBar()->value(), h.grid->LeftCol());
        EXPECT_EQ(h.Check(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, DBGridNavigation, BothEngines(), engineCaseName);
