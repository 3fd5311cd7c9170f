// Adding and deleting records from the keyboard, and dropping an untouched new record when the focus
// leaves the grid.
#include "GridHarness.h"

namespace {

// Makes record recno current (first column) with the keyboard.
void GotoRecord(GridHarness &h, int recno)
{
    // Starting from the first record makes the count certain: record 3 takes two Downs. recno must
    // not exceed the number of records, because Down on the last one appends a new record.
    h.Key(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 1; i < recno; ++i) h.Key(Qt::Key_Down);
}

// The three fixtures add nothing to the base; they split the test names by subject, and each needs
// its own instantiation at the end of the file to run.
class DBGridInsert : public OnEngine<>
{
};
class DBGridDelete : public OnEngine<>
{
};
class DBGridCancelOnExit : public OnEngine<>
{
};

}  // namespace

TEST_P(DBGridInsert, TheInsertKeyAddsARecordAtTheCurrentRow)
{
    // The new row pushes the current record down: inserting on record 5 gives "40 new 50", not a
    // row after 50.
    struct Case
    {
        int recno;
        const char *window;
    } cases[] = {
        {1, "new 10 20 30 40 50"},
        {3, "10 20 new 30 40 50"},
        {5, "10 20 30 40 new 50"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.recno);
        GridHarness h(engine());
        ASSERT_TRUE(h.ready);
        GotoRecord(h, c.recno);
        h.Key(Qt::Key_Right);
        h.Key(Qt::Key_Insert);
        EXPECT_EQ(h.State(), QStringLiteral("recno=-1 row=%1 col=2 state=insert").arg(c.recno));
        EXPECT_EQ(h.Window(), c.window);
        EXPECT_EQ(h.Check(), "");
        // Escape drops it: the record that was current is current again.
        h.Key(Qt::Key_Escape);
        EXPECT_EQ(h.State(), QStringLiteral("recno=%1 row=%1 col=2 state=browse").arg(c.recno));
        EXPECT_EQ(h.Window(), "10 20 30 40 50");
        EXPECT_EQ(h.Count(), "5");
        EXPECT_EQ(h.Check(), "");
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

// Insert with the editor open first puts the text into the field and posts record 20, then starts
// the new record, so the changed Category is already in the database while the table is in insert
// state.
TEST_P(DBGridInsert, TheInsertKeyCommitsTheEditorFirst)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    GotoRecord(h, 2);
    h.Key(Qt::Key_Right);
    h.Type("Goby");
    h.Key(Qt::Key_Insert);
    EXPECT_EQ(h.State(), "recno=-1 row=2 col=2 state=insert");
    EXPECT_EQ(h.Row(20, "\"Category\""), "Goby");
    EXPECT_EQ(h.Check(), "");
}

TEST_P(DBGridInsert, AFilledInsertedRecordIsPostedWhenLeft)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    GotoRecord(h, 3);
    h.Key(Qt::Key_Insert);
    h.Type("25");
    // Tab takes the typed key out of the editor and moves to Category, so the next text lands in
    // column 2. Down then leaves the record, which posts it.
    h.Key(Qt::Key_Tab);
    h.Type("Guppy");
    h.Key(Qt::Key_Down);
    EXPECT_EQ(h.Errors.join('\n'), "");
    EXPECT_EQ(h.Count(), "6");
    EXPECT_EQ(h.Row(25, "\"Category\", " + h.TypeOf("\"Length (cm)\"")), "Guppy|null");
    EXPECT_EQ(h.table->State(), dsBrowse);
    EXPECT_EQ(h.Window(), "10 20 25 30 40 50");
    EXPECT_EQ(h.Check(), "");
}

// A posted insert leaves the rows on screen where they were, with the new record at its key's place
// among them, in a window full of rows.
TEST_P(DBGridInsert, APostedInsertLeavesTheRowsWhereTheyWere)
{
    struct Case
    {
        const char *typed;
        const char *windowStart;
    } cases[] = {
        {"45", "10 20 30 40 45 50 60"},  // where it was typed
        {"15", "10 15 20 30 40 50 60"},  // above where it was typed
        {"75", "10 20 30 40 50 60 70 75 80"},  // below
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        GridSetup setup;
        setup.sql = TestDatabase::SpeciesRows(200);
        GridHarness h(setup, engine());
        ASSERT_TRUE(h.ready);
        // Record 5 is 50, so the new row opens between 40 and 50. A key of 75 typed there lands
        // between 70 and 80 once Down posts it, and the window must still start at 10.
        GotoRecord(h, 5);
        h.Key(Qt::Key_Insert);
        h.Type(c.typed);
        h.Key(Qt::Key_Down);
        EXPECT_EQ(h.Errors.join('\n'), "");
        // Compares only as many characters as the case lists, since the number of rows on screen
        // is not fixed: for 45 that is the first 20.
        EXPECT_EQ(h.Window().left(int(strlen(c.windowStart))), c.windowStart);
        EXPECT_EQ(h.Check(), "");
    }
}

TEST_P(DBGridInsert, DownOnAnAppendedRecordTypedIntoPostsItAndAppendsAnother)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_End, Qt::ControlModifier);
    h.Key(Qt::Key_Down);
    ASSERT_EQ(h.State(), "recno=-1 row=6 col=1 state=insert");
    h.Type("999");  // still in the editor, not yet in the field
    h.Key(Qt::Key_Down);
    EXPECT_EQ(h.Errors.join('\n'), "");
    EXPECT_EQ(h.Count(), "6");
    EXPECT_EQ(h.Row(999, "\"Category\""), "");  // the row exists; its other columns are null
    EXPECT_EQ(h.Sql("SELECT count(*) FROM \"biolife.DB\" WHERE \"Species No\" = 999;"), "1");
    // One Down does both steps: 999 is posted as record 6 and a new unposted record opens on row
    // 7.
    EXPECT_EQ(h.State(), "recno=-1 row=7 col=1 state=insert");
    EXPECT_EQ(h.Window(), "10 20 30 40 50 999 new");
    EXPECT_EQ(h.Check(), "");
}

TEST_P(DBGridDelete, CtrlDeleteAsksAndDeletesOnlyOnOk)
{
    // boxes is the number of confirmations expected; with 0 the answer goes unused, so the last
    // case passes Cancel and still expects the record to go.
    struct Case
    {
        const char *name;
        QMessageBox::StandardButton answer;
        bool confirm;
        int boxes;
        const char *count, *window, *remaining;
    } cases[] = {
        {"Cancel keeps the record", QMessageBox::Cancel, true, 1, "5", "10 20 30 40 50", "10,20,30,40,50"},
        {"OK deletes it", QMessageBox::Ok, true, 1, "4", "10 20 40 50", "10,20,40,50"},
        {"without confirmation it goes at once", QMessageBox::Cancel, false, 0, "4", "10 20 40 50", "10,20,40,50"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridSetup setup;
        if (!c.confirm) setup.beforeLoaded = [](TDBGrid *g) { g->Options >> dgConfirmDelete; };
        GridHarness h(setup, engine());
        ASSERT_TRUE(h.ready);
        GotoRecord(h, 3);
        {
            // Must exist before the key press that brings up the box; the block ends it before the
            // grid's state is read.
            BoxAnswerer answerer(c.answer);
            h.Key(Qt::Key_Delete, Qt::ControlModifier);
            EXPECT_EQ(answerer.Shown, c.boxes);
            if (c.boxes) {
                EXPECT_EQ(answerer.Text, "Delete record?");
            }
        }
        // Holds whether or not the record went: after a delete record 40 moves up to number 3 and
        // row 3, so the window and count tell the cases apart.
        EXPECT_EQ(h.State(), "recno=3 row=3 col=1 state=browse");
        EXPECT_EQ(h.Window(), c.window);
        EXPECT_EQ(h.Count(), c.count);
        EXPECT_EQ(h.Keys(), c.remaining);
        EXPECT_EQ(h.Check(), "");
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

TEST_P(DBGridDelete, DeletingTheLastRecordLeavesTheOneAbove)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_End, Qt::ControlModifier);
    {
        BoxAnswerer answerer(QMessageBox::Ok);
        h.Key(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(answerer.Shown, 1);
    }
    // No record follows the deleted one, so the cursor falls back to the one before it, 40 as
    // record 4.
    EXPECT_EQ(h.State(), "recno=4 row=4 col=1 state=browse");
    EXPECT_EQ(h.Count(), "4");
    EXPECT_EQ(h.Check(), "");
}

// ---- leaving the grid --------------------------------------------------------------------------

TEST_P(DBGridCancelOnExit, AnUntouchedInsertedRecordIsDroppedWhenTheFocusLeaves)
{
    enum Leave { TabToButton, BacktabToButton, ClickButton };
    // prepare runs on a fresh insert above record 20. Opening the editor without typing still
    // counts as untouched; text typed into it counts as a change even before it reaches the field.
    struct Case
    {
        const char *name;
        std::function<void(GridHarness &)> prepare;
        Leave leave;
        bool cancelOnExit;
        bool dropped;
    } cases[] = {
        {"untouched, Tab focus", [](GridHarness &) {}, TabToButton, true, true},
        {"untouched, Backtab focus", [](GridHarness &) {}, BacktabToButton, true, true},
        {"untouched, mouse click", [](GridHarness &) {}, ClickButton, true, true},
        {"untouched with the editor open", [](GridHarness &h) { h.Key(Qt::Key_F2); }, TabToButton, true, true},
        {"untouched with the editor open, mouse click", [](GridHarness &h) { h.Key(Qt::Key_F2); }, ClickButton, true, true},
        {"typed into, editor open", [](GridHarness &h) { h.Type("77"); }, TabToButton, true, false},
        {"typed into, editor open, mouse click", [](GridHarness &h) { h.Type("77"); }, ClickButton, true, false},
        {"typed into and committed", [](GridHarness &h) { h.Type("77"); h.Key(Qt::Key_Return); }, TabToButton, true, false},
        {"untouched, option off", [](GridHarness &) {}, TabToButton, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridSetup setup;
        if (!c.cancelOnExit) setup.beforeLoaded = [](TDBGrid *g) { g->Options >> dgCancelOnExit; };
        GridHarness h(setup, engine());
        ASSERT_TRUE(h.ready);
        GotoRecord(h, 2);
        h.Key(Qt::Key_Insert);
        c.prepare(h);
        ASSERT_EQ(h.table->State(), dsInsert);
        QWidget *button = h.button->Widget();
        // Tab pressed in the grid moves between cells, so the focus is set directly with the
        // reason a Tab would give.
        switch (c.leave) {
        case TabToButton: button->setFocus(Qt::TabFocusReason); break;
        case BacktabToButton: button->setFocus(Qt::BacktabFocusReason); break;
        case ClickButton: QTest::mouseClick(button, Qt::LeftButton); break;
        }
        // Without this the cases that keep the record would pass even if the focus never moved.
        ASSERT_EQ(QApplication::focusWidget(), button);
        if (c.dropped) {
            EXPECT_EQ(h.State(), "recno=2 row=2 col=1 state=browse");
            EXPECT_EQ(h.Window(), "10 20 30 40 50");
        } else {
            EXPECT_EQ(h.table->State(), dsInsert);
            EXPECT_EQ(h.Window(), "10 new 20 30 40 50");
        }
        EXPECT_EQ(h.Count(), "5");  // leaving writes nothing either way
        EXPECT_EQ(h.Check(), "");
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

// The editor is a widget of its own, so opening it takes the focus from the grid; if that counted
// as leaving, this untouched record would be dropped. The empty text after editor= is the new
// record's key.
TEST_P(DBGridCancelOnExit, MovingIntoTheGridsOwnEditorIsNoExit)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_Insert);
    h.Key(Qt::Key_F2);  // the focus goes from the grid to its editor
    EXPECT_EQ(h.State(), "recno=-1 row=1 col=1 state=insert editor=");
    h.Key(Qt::Key_F2);  // and back
    EXPECT_EQ(h.State(), "recno=-1 row=1 col=1 state=insert");
    EXPECT_EQ(h.Check(), "");
}

TEST_P(DBGridCancelOnExit, AChangedExistingRecordIsKeptInEditWhenTheFocusLeaves)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    GotoRecord(h, 2);
    h.Key(Qt::Key_Right);
    h.Type("Goby");
    // Return moves the text from the editor to the field without posting, so the field reads Goby
    // while the database still holds Cat2.
    h.Key(Qt::Key_Return);
    h.button->Widget()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(h.State(), "recno=2 row=2 col=2 state=edit");
    EXPECT_EQ(h.table->FieldByName("Category")->AsString(), "Goby");
    EXPECT_EQ(h.Row(20, "\"Category\""), "Cat2");
    EXPECT_EQ(h.Check(), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, DBGridInsert, BothEngines(), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, DBGridDelete, BothEngines(), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, DBGridCancelOnExit, BothEngines(), engineCaseName);
