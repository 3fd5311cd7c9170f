// Sorting and filtering from the grid: a title click sorts by its column ascending, then descending,
// then back to key order, with the mark in the title; the context menu sorts and filters by the
// current cell's value; the current record stays current with its record number in the new order
// (in a view of up to 100,000 records); the corner cell shows a filter and its tooltip says which.
#include <QMenu>

#include "GridHarness.h"

namespace {

// Names out of key order, a tie and an empty one; two categories and an empty one.
const char *const kRows = R"sql(
INSERT INTO "biolife.DB" VALUES (10, 'Reef', 'Wrasse', 'a', 10, 4, NULL, NULL);
INSERT INTO "biolife.DB" VALUES (20, 'Open', 'Bass', 'b', 20, 8, NULL, NULL);
INSERT INTO "biolife.DB" VALUES (30, 'Reef', NULL, 'c', 30, 12, NULL, NULL);
INSERT INTO "biolife.DB" VALUES (40, NULL, 'Goby', 'd', 40, 16, NULL, NULL);
INSERT INTO "biolife.DB" VALUES (50, 'Reef', 'Bass', 'e', 50, 20, NULL, NULL);
INSERT INTO "biolife.DB" VALUES (60, 'Open', 'Angel', 'f', 60, 24, NULL, NULL);
)sql";

class DBGridSort : public OnEngine<>
{
protected:
    static GridSetup setup()
    {
        GridSetup s;
        s.sql = kRows;
        return s;
    }
};

// Picks the context menu's action named text as soon as the menu shows.
void ChooseFromMenu(const QString &text)
{
    QTimer::singleShot(0, [text] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) return ChooseFromMenu(text);
        for (QAction *a : menu->actions())
            if (a->text().remove('&') == text) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        menu->close();
    });
}
// Shift+F10, as the Menu key.
void ContextMenu(GridHarness &h) { h.Key(Qt::Key_F10, Qt::ShiftModifier); }

}  // namespace

TEST_P(DBGridSort, ATitleClickSortsUpThenDownThenBackToKeyOrder)
{
    GridHarness h(setup(), engine());
    ASSERT_TRUE(h.ready);
    Goto(h, colCommonName, 2);  // 20 "Bass"
    struct Step
    {
        const char *order;
        TSortMark mark;
        const char *window;
        int recno;  // of 20, which stays current
    } steps[] = {
        {"ascending, empty first, ties by key", smAscending, "30 60 20 50 40 10", 3},
        {"descending: the exact reverse", smDescending, "10 40 50 20 60 30", 4},
        {"key order", smNone, "10 20 30 40 50 60", 2},
    };
    const int dataCol = colCommonName - 1;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.order);
        h.Click(colCommonName, 0);
        EXPECT_EQ(h.grid->Header().SortMark(dataCol), s.mark);
        EXPECT_EQ(h.Window(), s.window);
        EXPECT_EQ(h.table->FieldByName("Species No")->AsInteger(), 20);
        EXPECT_EQ(h.State(), QStringLiteral("recno=%1 row=%1 col=%2 state=browse").arg(s.recno).arg(colCommonName));
        EXPECT_EQ(h.Check(), "");
        for (int c = 0; c < h.grid->ColumnCount(); ++c) {
            if (c != dataCol) {
                EXPECT_EQ(h.grid->Header().SortMark(c), smNone) << "column " << c;
            }
        }
    }
    EXPECT_EQ(h.Errors.join('\n'), "");
}

TEST_P(DBGridSort, TheContextMenuSortsAndShowsOnlyTheCurrentValue)
{
    GridHarness h(setup(), engine());
    ASSERT_TRUE(h.ready);
    Goto(h, colLengthCm, 1);
    ChooseFromMenu("Sort Descending");
    ContextMenu(h);
    EXPECT_EQ(h.Window(), "60 50 40 30 20 10");
    EXPECT_EQ(h.grid->Header().SortMark(colLengthCm - 1), smDescending);
    EXPECT_EQ(h.table->RecNo(), 6) << "10 stays current, now last";

    // Only "Reef", still sorted: the corner says so.
    Goto(h, colCategory, 2);  // 50 "Reef"
    ChooseFromMenu("Show Only This Value");
    ContextMenu(h);
    EXPECT_EQ(h.Window(), "50 30 10");
    EXPECT_EQ(h.table->RecordCount(), 3);
    EXPECT_EQ(h.State(), QStringLiteral("recno=1 row=1 col=%1 state=browse").arg(colCategory));
    EXPECT_TRUE(h.grid->Header().Filtered());
    EXPECT_EQ(h.grid->FilterText(), "Showing only the records where Category is Reef");

    // An empty value: the records where it is empty.
    ChooseFromMenu("Show All Records");
    ContextMenu(h);
    EXPECT_EQ(h.Window(), "60 50 40 30 20 10");
    EXPECT_FALSE(h.grid->Header().Filtered());
    EXPECT_EQ(h.grid->FilterText(), "");
    Goto(h, colCategory, 3);  // 40, no category
    ChooseFromMenu("Show Only This Value");
    ContextMenu(h);
    EXPECT_EQ(h.Window(), "40");
    EXPECT_EQ(h.grid->FilterText(), "Showing only the records where Category is empty");

    ChooseFromMenu("Key Order");
    ContextMenu(h);
    ChooseFromMenu("Show All Records");
    ContextMenu(h);
    EXPECT_EQ(h.Window(), "10 20 30 40 50 60");
    EXPECT_EQ(h.table->RecNo(), 4);
    EXPECT_EQ(h.Check(), "");
    EXPECT_EQ(h.Errors.join('\n'), "");
}

TEST_P(DBGridSort, AnEditThatMovesTheRecordInTheOrderFollowsIt)
{
    GridHarness h(setup(), engine());
    ASSERT_TRUE(h.ready);
    h.Click(colCommonName, 0);  // by name: 30 60 20 50 40 10
    Goto(h, colCommonName, 6);  // 10 "Wrasse"
    h.Type("Aaa");
    h.Key(Qt::Key_Return);
    h.Key(Qt::Key_Up);  // posts
    // Now second, after the empty name; the record above it is current.
    EXPECT_EQ(h.Row(10, "\"Common_Name\""), "Aaa");
    EXPECT_EQ(h.Window(), "30 10 60 20 50 40");
    EXPECT_EQ(h.Check(), "");
    EXPECT_EQ(h.Errors.join('\n'), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, DBGridSort, BothEngines(), engineCaseName);

// Past KeepPlaceUpTo records a new order opens at its first record: keeping the current one would
// read the whole table three times before anything shows.
TEST_P(DBGridSort, ALargeViewOpensAtItsFirstRecord)
{
    if (engine() != Engine::SQLite) GTEST_SKIP() << "the dataset's rule, the same on both engines; the rows are made fastest here";
    GridSetup s;
    // Lengths fall as the numbers rise: 10 is last by length, the largest number first.
    s.sql = QStringLiteral("INSERT INTO \"biolife.DB\" (\"Species No\", \"Length (cm)\") "
                           "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < %1) "
                           "SELECT n * 10, %1 - n FROM seq;\n")
                .arg(TDataSet::KeepPlaceUpTo + 1);
    GridHarness h(s, engine());
    ASSERT_TRUE(h.ready);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.table->RecordCountKnown(); }, 60000));
    Goto(h, colLengthCm, 2);  // 20
    h.Click(colLengthCm, 0);
    EXPECT_EQ(h.table->FieldByName("Species No")->AsInteger(), (TDataSet::KeepPlaceUpTo + 1) * 10);
    EXPECT_EQ(h.State(), QStringLiteral("recno=1 row=1 col=%1 state=browse").arg(colLengthCm));
    EXPECT_EQ(h.Check(), "");
    EXPECT_EQ(h.Errors.join('\n'), "");
}


TEST_P(DBGridSort, ARecordPostedOutOfTheFilterLeavesAsTheUserMovesOff)
{
    struct Case
    {
        const char *name;
        Qt::Key key;
        int recno, species;  // where the move lands
    } cases[] = {
        {"down: onto the record after it", Qt::Key_Down, 2, 50},
        {"up: onto the record before it", Qt::Key_Up, 1, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h(setup(), engine());
        ASSERT_TRUE(h.ready);
        Goto(h, colCategory, 1);  // 10 "Reef"
        h.grid->ShowOnlyCurrentValue();
        ASSERT_EQ(h.Window(), "10 30 50");
        Goto(h, colCategory, 2);  // 30
        h.Type("Open");
        h.Key(Qt::Key_Return);
        h.Key(c.key);  // posts, then moves
        EXPECT_EQ(h.Row(30, "\"Category\""), "Open");
        EXPECT_EQ(h.Window(), "10 50");
        EXPECT_EQ(h.table->RecordCount(), 2);
        EXPECT_EQ(h.table->FieldByName("Species No")->AsInteger(), c.species);
        EXPECT_EQ(h.State(), QStringLiteral("recno=%1 row=%1 col=%2 state=browse").arg(c.recno).arg(colCategory));
        EXPECT_EQ(h.Check(), "");
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

TEST_P(DBGridSort, AnInsertIsTypedWhereInsertWasPressedAndGoesToItsPlaceWhenPosted)
{
    GridHarness h(setup(), engine());
    ASSERT_TRUE(h.ready);
    h.Click(colCommonName, 0);  // by name: 30 60 20 50 40 10
    Goto(h, colSpeciesNo, 2);   // 60 "Angel"
    h.Key(Qt::Key_Insert);
    EXPECT_EQ(h.Window(), "30 new 60 20 50 40 10");
    h.Type("70");
    h.Key(Qt::Key_Tab);
    h.Key(Qt::Key_Tab);
    h.Type("Zebra");
    h.Key(Qt::Key_Return);
    h.Key(Qt::Key_Down);  // posts: the new record goes to the end of the order, current, and Down there appends
    EXPECT_EQ(h.Row(70, "\"Common_Name\""), "Zebra");
    EXPECT_EQ(h.Window(), "30 60 20 50 40 10 70 new");
    h.Key(Qt::Key_Escape);
    EXPECT_EQ(h.Window(), "30 60 20 50 40 10 70");
    EXPECT_EQ(h.table->RecNo(), 7);
    EXPECT_EQ(h.Check(), "");
    EXPECT_EQ(h.Errors.join('\n'), "");
}
