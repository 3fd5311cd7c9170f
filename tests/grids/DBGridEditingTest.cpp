// Editing in place: opening the editor, reverting, posting by moving, size limits, cells without an
// editor, and text that does not convert.
#include "GridHarness.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

namespace {

// Five species and a sixth whose lengths are a third of a centimetre and null: text that would not
// give back the stored value if it were written again.
GridSetup Species()
{
    // Records count from 1 and their key is ten times that, so record 6 has Species No 60. The
    // tests use the record number with Goto and the key with Row to name the same record.
    GridSetup setup;
    setup.sql = TestDatabase::SpeciesRows(5) +
                "INSERT INTO \"biolife.DB\" VALUES (60, 'Cat6', 'Fish 6', 'Piscis 6', 0.33333333333333331, NULL, NULL, NULL);\n";
    return setup;
}

// The editor must be open and the focus on a descendant of the grid's widget. Focus on the grid
// itself does not count, because keys would then go to the grid and not to the text being edited.
bool EditorHasFocus(const GridHarness &h)
{
    QWidget *focus = QApplication::focusWidget();
    return h.grid->EditorMode() && focus && focus != h.grid->Widget() && h.grid->Widget()->isAncestorOf(focus);
}

// The three fixtures add nothing to OnEngine. Each gives its tests a suite name of its own, which
// is instantiated for the engines at the end.
class DBGridEditing : public OnEngine<>
{
};
class DBGridBadInput : public OnEngine<>
{
};
class DBGridLongValues : public OnEngine<>
{
};

}  // namespace

// The first character typed on a closed cell opens the editor with just that character and puts
// the table in edit. This differs from F2, which opens on the current text and leaves the table
// browsing.
TEST_P(DBGridEditing, ATypedCharacterReplacesTheCellText)
{
    struct Case
    {
        int col, recno;
        const char *typed;
        const char *field, *before;
    } cases[] = {
        {colCategory, 1, "Z", "Category", "Cat1"},
        {colLengthCm, 2, "7", "Length (cm)", "5.08"},
        {colSpeciesName, 3, "p", "Species Name", "Piscis 3"},
        {colSpeciesNo, 4, "9", "Species No", "40"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        // A new grid and new rows for each case, so an edit left open by one case cannot reach the
        // next.
        GridHarness h(Species(), engine());
        ASSERT_TRUE(h.ready);
        Goto(h, c.col, c.recno);
        h.Type(QString::fromLatin1(c.typed));
        // The state text ends with "editor=" and the editor's text while the editor is open, and
        // has no such part when it is closed. An open editor with no text therefore still shows as
        // "editor=".
        EXPECT_EQ(h.State(), QStringLiteral("recno=%1 row=%1 col=%2 state=edit editor=%3").arg(c.recno).arg(c.col).arg(c.typed));
        EXPECT_TRUE(EditorHasFocus(h));
        // Until the editor is committed the field keeps its value.
        EXPECT_EQ(h.table->FieldByName(c.field)->AsString(), c.before);
        EXPECT_EQ(h.Check(), "");
    }
}

// Opening the editor is not yet a change, so every case expects browse. The float shows fifteen
// digits, 0.333333333333333 for a stored 0.33333333333333331, so the shown text is not the same
// number as the stored one. A null opens an empty editor.
TEST_P(DBGridEditing, F2AndEnterOpenTheEditorOnTheCurrentText)
{
    struct Case
    {
        const char *name;
        std::vector<Stroke> keys;
        int col, recno;
        const char *expected;
    } cases[] = {
        {"F2", {F2}, colLengthCm, 2, "recno=2 row=2 col=5 state=browse editor=5.08"},
        {"Return", {Return}, colCategory, 2, "recno=2 row=2 col=2 state=browse editor=Cat2"},
        {"keypad Enter", {Enter}, colCommonName, 2, "recno=2 row=2 col=3 state=browse editor=Fish 2"},
        {"F2 on a float of fifteen digits", {F2}, colLengthCm, 6, "recno=6 row=6 col=5 state=browse editor=0.333333333333333"},
        {"F2 on a null float", {F2}, colLengthIn, 6, "recno=6 row=6 col=6 state=browse editor="},
        {"F2 twice closes it", {F2, F2}, colCategory, 2, "recno=2 row=2 col=2 state=browse"},
        {"Return twice closes it", {Return, Return}, colCategory, 2, "recno=2 row=2 col=2 state=browse"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h(Species(), engine());
        ASSERT_TRUE(h.ready);
        Goto(h, c.col, c.recno);
        for (const Stroke &s : c.keys) h.Key(s.key, s.modifiers);
        EXPECT_EQ(h.State(), c.expected);
        // The last two cases press the key twice and end with the editor closed, where there is no
        // editor focus to check.
        if (h.grid->EditorMode()) {
            EXPECT_TRUE(EditorHasFocus(h));
        }
        EXPECT_EQ(h.Check(), "");
    }
}

// Escape works in two steps: the first drops the text of the open editor, the second drops the
// changes already committed to fields of the record. Two fields are changed here to tell the steps
// apart.
TEST_P(DBGridEditing, EscapeRevertsTheFieldThenCancelsTheRecord)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    const QString before = h.Dump();
    // Category changed and committed by moving right, then Common_Name typed into.
    Goto(h, colCategory, 2);
    h.Type("Eel");
    // Moving right closes the editor and hands "Eel" to the field. The record stays in edit and is
    // not posted, so the change can still be cancelled as a whole.
    h.Key(Qt::Key_Right);
    EXPECT_EQ(h.State(), "recno=2 row=2 col=3 state=edit");
    h.Type("Moray");
    EXPECT_EQ(h.State(), "recno=2 row=2 col=3 state=edit editor=Moray");

    h.Key(Qt::Key_Escape);  // reverts the field being edited only
    EXPECT_EQ(h.State(), "recno=2 row=2 col=3 state=edit");
    EXPECT_EQ(h.table->FieldByName("Common_Name")->AsString(), "Fish 2");
    EXPECT_EQ(h.table->FieldByName("Category")->AsString(), "Eel");
    EXPECT_EQ(h.Check(), "");

    h.Key(Qt::Key_Escape);  // cancels the record
    EXPECT_EQ(h.State(), "recno=2 row=2 col=3 state=browse");
    EXPECT_EQ(h.table->FieldByName("Category")->AsString(), "Cat2");
    EXPECT_EQ(h.Check(), "");
    // Neither step may leave a trace in the database, in this record or in another.
    EXPECT_EQ(h.Dump(), before);
    EXPECT_EQ(h.Errors.join('\n'), "");
}

// With no editor open there is no text to revert, so a single Escape cancels the record, including
// the "Ray" that Return had already committed to the field.
TEST_P(DBGridEditing, EscapeWithAnUnchangedEditorCancelsAtOnce)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    Goto(h, colCategory, 3);
    h.Type("Ray");
    h.Key(Qt::Key_Return);  // committed: the editor closes, the record stays in edit
    EXPECT_EQ(h.State(), "recno=3 row=3 col=2 state=edit");
    h.Key(Qt::Key_Escape);
    EXPECT_EQ(h.State(), "recno=3 row=3 col=2 state=browse");
    EXPECT_EQ(h.table->FieldByName("Category")->AsString(), "Cat3");
    // FieldByName reads the grid's table, while Row reads the database by key: record 3 is species
    // 30. Both must show the old value.
    EXPECT_EQ(h.Row(30, "\"Category\""), "Cat3");
    EXPECT_EQ(h.Check(), "");
}

// Each way of leaving starts from an open editor holding "Zander" in record 2. Leaving the record
// has to commit the text to the field and then post the record. The Tab case starts in column 3 of
// 8: five Tabs reach column 8 and the sixth goes to column 1 of record 3.
TEST_P(DBGridEditing, MovingToAnotherRowPostsTheChange)
{
    struct Case
    {
        const char *name;
        std::function<void(GridHarness &)> leave;
        const char *expected;
    } cases[] = {
        {"Down", [](GridHarness &h) { h.Key(Qt::Key_Down); }, "recno=3 row=3 col=3 state=browse"},
        {"Up", [](GridHarness &h) { h.Key(Qt::Key_Up); }, "recno=1 row=1 col=3 state=browse"},
        {"PageDown", [](GridHarness &h) { h.Key(Qt::Key_PageDown); }, "recno=6 row=6 col=3 state=browse"},
        {"Ctrl+Home", [](GridHarness &h) { h.Key(Qt::Key_Home, Qt::ControlModifier); }, "recno=1 row=1 col=3 state=browse"},
        {"Ctrl+End", [](GridHarness &h) { h.Key(Qt::Key_End, Qt::ControlModifier); }, "recno=6 row=6 col=3 state=browse"},
        {"a click on another row", [](GridHarness &h) { h.Click(colCategory, 4); }, "recno=4 row=4 col=2 state=browse"},
        {"Tab to the end of the row and on", [](GridHarness &h) { for (int i = 0; i < 6; ++i) h.Key(Qt::Key_Tab); },
         "recno=3 row=3 col=1 state=browse"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h(Species(), engine());
        ASSERT_TRUE(h.ready);
        Goto(h, colCommonName, 2);
        h.Type("Zander");
        c.leave(h);
        EXPECT_EQ(h.State(), c.expected);
        EXPECT_EQ(h.Row(20, "\"Common_Name\""), "Zander");
        // Posting updates the record in place. Still six rows means that no way of leaving,
        // PageDown and Ctrl+End on to the last record included, appended one.
        EXPECT_EQ(h.Count(), "6");
        EXPECT_EQ(h.Check(), "");
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

// Committing and posting are separate: Tab moves the text into the field, and only leaving the row
// sends it to the database.
TEST_P(DBGridEditing, MovingAlongTheRowCommitsTheFieldButDoesNotPost)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    Goto(h, colCommonName, 2);
    h.Type("Zander");
    h.Key(Qt::Key_Tab);
    EXPECT_EQ(h.State(), "recno=2 row=2 col=4 state=edit");
    EXPECT_EQ(h.table->FieldByName("Common_Name")->AsString(), "Zander");
    // The database still has the old name while the field already has the new one. The Down that
    // follows makes them agree.
    EXPECT_EQ(h.Row(20, "\"Common_Name\""), "Fish 2");
    h.Key(Qt::Key_Down);
    EXPECT_EQ(h.Row(20, "\"Common_Name\""), "Zander");
    EXPECT_EQ(h.Check(), "");
}

// Opening an editor and leaving it must not count as an edit. Record 6 shows this best: writing
// its shown text back would replace 0.33333333333333331 with the fifteen-digit number, and the
// empty text of the null is no value to store. Each of the four columns is tried with each of the
// six ways to leave.
TEST_P(DBGridEditing, F2ThenLeavingWithoutTypingWritesNothing)
{
    struct Leave
    {
        const char *name;
        std::vector<Stroke> keys;
    } leaves[] = {{"Up", {Up}}, {"Tab", {Tab}}, {"Return", {Return}}, {"F2", {F2}},
                  {"Escape", {Escape}}, {"Ctrl+Home", {CtrlHome}}};
    const int cols[] = {colSpeciesNo, colCategory, colLengthCm, colLengthIn};
    for (int col : cols)
        for (const Leave &leave : leaves) {
            SCOPED_TRACE(QStringLiteral("col %1, %2").arg(col).arg(leave.name).toStdString());
            GridHarness h(Species(), engine());
            ASSERT_TRUE(h.ready);
            const QString before = h.Dump();
            Goto(h, col, 6);  // 0.333..., NULL
            h.Key(Qt::Key_F2);
            ASSERT_TRUE(h.grid->EditorMode());
            for (const Stroke &s : leave.keys) h.Key(s.key, s.modifiers);
            // The table must be browsing after any of the keys, even those that stay on the
            // record, such as Return and F2. An edit state here would mean the unchanged text was
            // taken as a change.
            EXPECT_EQ(h.table->State(), dsBrowse);
            EXPECT_EQ(h.Dump(), before);
            EXPECT_EQ(h.Check(), "");
            EXPECT_EQ(h.Errors.join('\n'), "");
        }
}

// Text typed and then removed leaves the editor as it was opened, and that must count as no
// change, although the editor was modified on the way.
TEST_P(DBGridEditing, TypingAndUndoingTheChangeWritesNothing)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    const QString before = h.Dump();
    Goto(h, colLengthCm, 6);
    h.Key(Qt::Key_F2);
    h.Type("9");
    h.Key(Qt::Key_Backspace);
    // The 9 went in at the end of the text and Backspace took it out again, so the text is once
    // more exactly what F2 showed.
    EXPECT_EQ(h.grid->EditorText(), "0.333333333333333");
    h.Key(Qt::Key_Up);
    EXPECT_EQ(h.State(), "recno=5 row=5 col=5 state=browse");
    EXPECT_EQ(h.Dump(), before);
    EXPECT_EQ(h.Check(), "");
}

// Typing stops at the field's size, whether the text replaces the cell or is added to it. After F2
// on "Cat1" there is room for 11 of the 15 characters, which gives "Cat1abcdefghijk".
TEST_P(DBGridEditing, TheEditorTakesNoMoreCharactersThanTheStringFieldSize)
{
    struct Case
    {
        int col;
        const char *field;
        int size;
        bool fromCurrentText;
    } cases[] = {
        {colCategory, "Category", 15, false},
        {colCategory, "Category", 15, true},
        {colCommonName, "Common_Name", 30, false},
        {colSpeciesName, "Species Name", 40, true},
    };
    // At 52 characters this is longer than the largest size in the cases, 40, so the limit is
    // reached in each of them.
    const QString typed = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.field).arg(c.fromCurrentText ? "after F2" : "typed").toStdString());
        GridHarness h(Species(), engine());
        ASSERT_TRUE(h.ready);
        Goto(h, c.col, 1);
        // Read before any key is pressed. Without F2 the first typed character replaces the cell's
        // text, so the expected text then starts from nothing.
        const QString start = c.fromCurrentText ? h.table->FieldByName(c.field)->AsString() : QString();
        if (c.fromCurrentText) h.Key(Qt::Key_F2);
        h.Type(typed);
        const QString kept = (start + typed).left(c.size);
        EXPECT_EQ(h.grid->EditorText(), kept);
        h.Key(Qt::Key_Down);
        // The database must hold the same cut text the editor showed, with no further loss and no
        // error on posting.
        EXPECT_EQ(h.Row(10, QStringLiteral("\"%1\"").arg(c.field)), kept);
        EXPECT_EQ(h.Check(), "");
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

// No in-place editor over a memo or a picture: the keys that open one open the memo's own window
// instead (closed here with Cancel), and nothing is written.
TEST_P(DBGridEditing, MemoAndGraphicCellsOpenNoInPlaceEditor)
{
    struct Way
    {
        const char *name;
        std::function<void(GridHarness &, int col)> open;
        bool memoWindow;  // on the memo: its window opens
    } ways[] = {
        {"a typed character", [](GridHarness &h, int) { h.Type("x"); }, false},
        {"F2", [](GridHarness &h, int) { h.Key(Qt::Key_F2); }, true},
        {"Return", [](GridHarness &h, int) { h.Key(Qt::Key_Return); }, true},
        {"a click on the current cell", [](GridHarness &h, int col) { h.Click(col, 2); }, false},
    };
    for (int col : {int(colNotes), int(colGraphic)})
        for (const Way &way : ways) {
            SCOPED_TRACE(QStringLiteral("col %1, %2").arg(col).arg(way.name).toStdString());
            GridHarness h(Species(), engine());
            ASSERT_TRUE(h.ready);
            const QString before = h.Dump();
            // The cell is made current first, so the click among the ways falls on a cell that is
            // already current.
            Goto(h, col, 2);
            int windows = 0;
            QTimer closer;
            // A modal window runs its own event loop inside way.open(), which does not return
            // until the window is closed. The timer fires in that loop and rejects the window;
            // without it the test would hang.
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                    ++windows;
                    dialog->reject();
                }
            });
            closer.start(0);
            way.open(h, col);
            closer.stop();
            // Just the memo column opens a window, and only for F2 and Return. The count also
            // catches a second window opened by the same key.
            EXPECT_EQ(windows, way.memoWindow && col == colNotes ? 1 : 0);
            EXPECT_EQ(h.State(), QStringLiteral("recno=2 row=2 col=%1 state=browse").arg(col));
            // Leaving the record would post a pending change, so the comparison with the earlier
            // dump also covers an edit that had started unseen.
            h.Key(Qt::Key_Down);
            EXPECT_EQ(h.Dump(), before);
            EXPECT_EQ(h.Check(), "");
            EXPECT_EQ(h.Errors.join('\n'), "");
        }
}

// ---- text that does not convert ----------------------------------------------------------------

TEST_P(DBGridBadInput, TextThatIsNoNumberKeepsTheEditorAndWritesNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(GridHarness &)> leave;
    } cases[] = {
        {"Down", [](GridHarness &h) { h.Key(Qt::Key_Down); }},
        {"Up", [](GridHarness &h) { h.Key(Qt::Key_Up); }},
        {"PageDown", [](GridHarness &h) { h.Key(Qt::Key_PageDown); }},
        {"Ctrl+End", [](GridHarness &h) { h.Key(Qt::Key_End, Qt::ControlModifier); }},
        {"Return", [](GridHarness &h) { h.Key(Qt::Key_Return); }},
        {"Tab", [](GridHarness &h) { h.Key(Qt::Key_Tab); }},
        {"Shift+Tab", [](GridHarness &h) { h.Key(Qt::Key_Tab, Qt::ShiftModifier); }},
        {"a click on another row", [](GridHarness &h) { h.Click(colCategory, 4); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h(Species(), engine());
        ASSERT_TRUE(h.ready);
        const QString before = h.Dump();
        Goto(h, colLengthCm, 2);
        h.Type("abc");
        c.leave(h);
        // One error, not one for each step of the move that failed. This is an assertion because
        // the lines below read Errors[0].
        ASSERT_EQ(h.Errors.size(), 1) << h.Errors.join('\n').toStdString();
        EXPECT_TRUE(h.Errors[0].contains("'abc'")) << h.Errors[0].toStdString();
        EXPECT_TRUE(h.Errors[0].contains("Length (cm)")) << h.Errors[0].toStdString();
        EXPECT_EQ(h.State(), "recno=2 row=2 col=5 state=edit editor=abc");
        EXPECT_TRUE(EditorHasFocus(h)) << "focus on "
                                       << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        EXPECT_EQ(h.Dump(), before);
        EXPECT_EQ(h.Check(), "");
    }
}

// A refused text must not leave the grid stuck: the same editor goes on taking keys, and the next
// move posts.
TEST_P(DBGridBadInput, CorrectingTheTextThenPosts)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    Goto(h, colLengthCm, 2);
    h.Type("abc");
    h.Key(Qt::Key_Down);
    ASSERT_EQ(h.Errors.size(), 1);
    // Three presses remove "abc". They reach the text because the editor kept the focus after the
    // failed Down.
    for (int i = 0; i < 3; ++i) h.Key(Qt::Key_Backspace);
    h.Type("12.5");
    h.Key(Qt::Key_Down);
    // Still the one error from "abc"; the corrected text adds none.
    EXPECT_EQ(h.Errors.size(), 1);
    EXPECT_EQ(h.State(), "recno=3 row=3 col=5 state=browse");
    // The type is read along with the value, so that a number stored as the text "12.5" would not
    // pass.
    EXPECT_EQ(h.Row(20, "\"Length (cm)\", " + h.TypeOf("\"Length (cm)\"")), "12.5|real");
    EXPECT_EQ(h.Check(), "");
}

// ---- values longer than their field ------------------------------------------------------------

namespace {

// Species 10 has a Category of 31 characters, written by another program: SQLite does not hold a
// VARCHAR(15) column to its size (the server does, so these cases are SQLite's only).
const QString kLongCategory = QStringLiteral("A category of thirty-one chars.");
const QString kFish = QString::fromUtf8("\xF0\x9F\x90\x9F");  // U+1F41F, a surrogate pair in UTF-16

// The update runs after the inserts of Species() and changes species 10, which is record 1. It
// goes straight to the database, so the grid's own limit plays no part.
GridSetup LongCategory()
{
    GridSetup setup = Species();
    setup.sql +=
        QStringLiteral("UPDATE \"biolife.DB\" SET \"Category\" = '%1' WHERE \"Species No\" = 10;\n").arg(kLongCategory);
    return setup;
}

// One key press carrying text, as a keyboard sends a character outside Latin-1.
void TypeText(GridHarness &h, const QString &text)
{
    QTest::sendKeyEvent(QTest::Click, h.KeyTarget(), Qt::Key_unknown, text, Qt::NoModifier);
}

// What the database holds: characters and UTF-8 bytes.
QString StoredCategory(const GridHarness &h, int speciesNo)
{
    // Row joins the two columns with a bar, the form Utf8Row builds for the expected text: "Cat2"
    // gives 4|43617432.
    return h.Row(speciesNo, "length(\"Category\"), " + h.Utf8Hex("\"Category\""));
}

// Characters are counted with CharacterCount and not size(), since kFish is one character but two
// UTF-16 units. On its own it gives 1|F09F909F. The hex is in capitals to match the database's.
QString Utf8Row(const QString &text)
{
    return QStringLiteral("%1|%2").arg(CharacterCount(text)).arg(QString::fromLatin1(text.toUtf8().toHex().toUpper()));
}

}  // namespace

// The size limits what is typed, not what is shown: opening the editor on 31 characters must not
// cut them to 15. If it did, merely leaving the cell could post the cut text and lose the rest.
TEST(DBGridOverlongValues, AStoredValueLongerThanTheFieldIsShownWholeAndLeavingWritesNothing)
{
    const struct
    {
        const char *name;
        Stroke open, leave;
    } cases[] = {
        {"F2, Down", F2, {Qt::Key_Down}}, {"F2, Tab", F2, Tab}, {"Return, Return", Return, Return},
        {"F2, Up", F2, Up},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h(LongCategory());
        ASSERT_TRUE(h.ready);
        const QString before = h.Dump();
        Goto(h, colCategory, 1);
        h.Key(c.open.key, c.open.modifiers);
        EXPECT_EQ(h.grid->EditorText(), kLongCategory);
        h.Key(c.leave.key, c.leave.modifiers);
        EXPECT_EQ(h.table->State(), dsBrowse);
        EXPECT_EQ(h.Dump(), before);
        EXPECT_EQ(h.Check(), "");
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

// One grid goes through all the stages in turn: 31 characters, 30 after a Backspace, back to 31 by
// undo, 30 again for the refused post, then 14 and at last 15. Each stage starts from the text the
// one before left.
TEST(DBGridOverlongValues, TypingCannotGrowAValueOverTheLimitButShorteningItToFitPosts)
{
    GridHarness h(LongCategory());
    ASSERT_TRUE(h.ready);
    Goto(h, colCategory, 1);
    h.Key(Qt::Key_F2);
    h.Type("xyz");
    TypeText(h, kFish);
    EXPECT_EQ(h.grid->EditorText(), kLongCategory);
    h.Key(Qt::Key_Backspace);
    h.Type("x");  // shorter than stored is still over the limit: no character comes back
    EXPECT_EQ(h.grid->EditorText(), kLongCategory.left(30));
    h.Key(Qt::Key_Z, Qt::ControlModifier);  // undo brings the stored text back, and keys stay refused
    EXPECT_EQ(h.grid->EditorText(), kLongCategory);
    h.Type("x");
    EXPECT_EQ(h.grid->EditorText(), kLongCategory);

    h.Key(Qt::Key_Backspace);
    h.Key(Qt::Key_Down);  // 30 characters do not fit: said, and nothing moves
    EXPECT_EQ(h.Errors.join('\n'), "Value is too long for field 'Category': at most 15 characters");
    EXPECT_EQ(h.State(), QStringLiteral("recno=1 row=1 col=2 state=edit editor=%1").arg(kLongCategory.left(30)));
    // The refused post left the stored value whole; the shortened text exists in the editor only.
    EXPECT_EQ(h.Row(10, "\"Category\""), kLongCategory);

    // Sixteen presses take the 30 characters down to 14. That leaves room for one, so x goes in
    // and y is refused.
    for (int i = 0; i < 16; ++i) h.Key(Qt::Key_Backspace);
    h.Type("xy");  // under the limit typing works again, up to it
    EXPECT_EQ(h.grid->EditorText(), kLongCategory.left(14) + "x");
    h.Key(Qt::Key_Down);
    // The one error is the earlier refusal; this Down posts without another.
    EXPECT_EQ(h.Errors.size(), 1);
    EXPECT_EQ(h.State(), "recno=2 row=2 col=2 state=browse");
    EXPECT_EQ(h.Row(10, "\"Category\""), kLongCategory.left(14) + "x");
    EXPECT_EQ(h.Check(), "");
}

// Fourteen letters and the fish are 15 characters but 16 UTF-16 units. A limit counted in units
// would refuse the fish or keep half of it, and half a pair has no valid UTF-8 form.
TEST_P(DBGridLongValues, TheLimitCountsCharactersAndNeverSplitsASurrogatePair)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    Goto(h, colCategory, 1);
    h.Type("Fourteen lette");
    TypeText(h, kFish);  // the fifteenth character, two UTF-16 units
    const QString full = QStringLiteral("Fourteen lette") + kFish;
    EXPECT_EQ(h.grid->EditorText(), full);
    // At the limit both a two-unit and a one-unit character are refused whole.
    TypeText(h, kFish);
    h.Type("x");
    EXPECT_EQ(h.grid->EditorText(), full);
    h.Key(Qt::Key_Down);
    EXPECT_EQ(StoredCategory(h, 10), Utf8Row(full));  // 15 characters of valid UTF-8
    EXPECT_EQ(h.Errors.join('\n'), "");
    EXPECT_EQ(h.Check(), "");
}

// An insertion that is too long is cut itself; the text already behind the cursor is kept. "Cat2"
// leaves room for 11 characters: the ten digits and the first fish. The second fish and "abc" are
// dropped.
TEST_P(DBGridLongValues, TooMuchInsertedAtOnceIsCutToFitBetweenCharacters)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    Goto(h, colCategory, 2);
    h.Key(Qt::Key_F2);  // "Cat2"
    // With the editor open, keys go to its line edit, which is needed here directly to place the
    // cursor and insert in one step.
    auto *editor = qobject_cast<QLineEdit *>(h.KeyTarget());
    ASSERT_NE(editor, nullptr);
    editor->setCursorPosition(3);
    editor->insert(QStringLiteral("0123456789") + kFish + kFish + QStringLiteral("abc"));  // as a paste does
    const QString kept = QStringLiteral("Cat0123456789") + kFish + QStringLiteral("2");
    EXPECT_EQ(h.grid->EditorText(), kept);
    // The cursor stands behind the inserted part, before the "2". The kept text is 15 characters
    // but 16 units, and the line edit counts units, so the position is 15.
    EXPECT_EQ(editor->cursorPosition(), kept.size() - 1);
    h.Key(Qt::Key_Down);
    EXPECT_EQ(StoredCategory(h, 20), Utf8Row(kept));
    EXPECT_EQ(h.Errors.join('\n'), "");
}

// Each TEST_P suite needs its line here to run on the engines. DBGridOverlongValues has none,
// because its tests are plain TESTs that use the harness's default engine.
INSTANTIATE_TEST_SUITE_P(Engines, DBGridEditing, BothEngines(), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, DBGridBadInput, BothEngines(), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, DBGridLongValues, BothEngines(), engineCaseName);
