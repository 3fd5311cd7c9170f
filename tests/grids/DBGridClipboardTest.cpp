// Copy and paste in the grid: Ctrl+C and Ctrl+Insert copy what the current cell shows (a memo's
// text); Ctrl+V and Shift+Insert paste into it as typing would, through the field's conversion and
// size, and the text is kept when the field refuses it.
#include <QClipboard>
#include <QGuiApplication>

#include "GridHarness.h"

namespace {

class DBGridClipboard : public OnEngine<>
{
};

}  // namespace

// Each case copies from record 2 in a fresh grid, so the expected texts are those of the second
// sample row.
TEST_P(DBGridClipboard, CopyPutsWhatTheCellShowsOnTheClipboard)
{
    struct Case
    {
        const char *name;
        int col;
        Stroke copy;
        const char *text;
    } cases[] = {
        {"a name with Ctrl+C", colCommonName, {Qt::Key_C, Qt::ControlModifier}, "Fish 2"},
        {"a number with Ctrl+Insert", colLengthCm, {Qt::Key_Insert, Qt::ControlModifier}, "5.08"},
        {"a memo's own text", colNotes, {Qt::Key_C, Qt::ControlModifier}, "note 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h(engine());
        ASSERT_TRUE(h.ready);
        // Emptied so that text left by the previous case cannot pass for a copy that did not
        // happen.
        QGuiApplication::clipboard()->clear();
        Goto(h, c.col, 2);
        h.Key(c.copy.key, c.copy.modifiers);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.text);
        EXPECT_EQ(h.table->State(), dsBrowse);  // copying changes nothing
        EXPECT_EQ(h.Errors.join('\n'), "");
    }
}

// Each case pastes into record 2 and looks twice: after the paste, when the dataset is in edit
// state, and after Down, when the value must have reached the file. The over-long category is cut
// to 15 characters, "Botiidae and Co", already in the editor and not just on storing.
TEST_P(DBGridClipboard, PasteIsTypingIntoTheCell)
{
    struct Case
    {
        const char *name;
        int col;
        QString clipboard;
        Stroke paste;
        const char *editor;  // what the in-place editor holds after the paste; null: none opens
        const char *stored;  // the column of species 20 after Down
    } cases[] = {
        {"a name", colCommonName, "Clown loach", {Qt::Key_V, Qt::ControlModifier}, "Clown loach", "Clown loach"},
        {"with Shift+Insert", colCommonName, "Clown loach", {Qt::Key_Insert, Qt::ShiftModifier}, "Clown loach", "Clown loach"},
        {"a line ending is dropped", colCategory, "Loach\n", {Qt::Key_V, Qt::ControlModifier}, "Loach", "Loach"},
        {"too long for the field: cut to its size", colCategory, "Botiidae and Cobitidae together",
         {Qt::Key_V, Qt::ControlModifier}, "Botiidae and Co", "Botiidae and Co"},
        {"a number", colLengthCm, "12.5", {Qt::Key_V, Qt::ControlModifier}, "12.5", "12.5"},
        {"a memo takes the text whole", colNotes, "first line\nsecond line", {Qt::Key_V, Qt::ControlModifier}, nullptr,
         "first line\nsecond line"},
    };
    // Indexed by the grid's column number, which counts from 1, so entry 0 is a filler, as are 4
    // and 6, which no case uses. A new case for one of those columns must fill in its name. The
    // names carry SQL quotes because some contain spaces or parentheses.
    const char *columns[] = {"", "\"Species No\"", "\"Category\"", "\"Common_Name\"", "", "\"Length (cm)\"", "", "\"Notes\""};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GridHarness h(engine());
        ASSERT_TRUE(h.ready);
        QGuiApplication::clipboard()->setText(c.clipboard);
        Goto(h, c.col, 2);
        h.Key(c.paste.key, c.paste.modifiers);
        // A memo has no in-place editor: the paste goes to the field with the editor closed, yet
        // the dataset still enters edit state.
        EXPECT_EQ(h.grid->EditorMode(), c.editor != nullptr);
        if (c.editor) {
            EXPECT_EQ(h.grid->EditorText(), c.editor);
        }
        EXPECT_EQ(h.table->State(), dsEdit);
        // Leaving the record posts it; until then the pasted text is not in the table.
        h.Key(Qt::Key_Down);
        EXPECT_EQ(h.Errors.join('\n'), "");
        EXPECT_EQ(h.Row(20, columns[c.col]), c.stored);
        EXPECT_EQ(h.Check(), "");
    }
}

TEST_P(DBGridClipboard, APastedTextTheFieldRefusesIsKeptAndTheFieldNamed)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    // Taken before the paste, to show at the end that the refused text changed nothing in the
    // table.
    const QString before = h.Dump();
    QGuiApplication::clipboard()->setText("twelve");
    Goto(h, colLengthCm, 2);
    h.Key(Qt::Key_V, Qt::ControlModifier);
    // Leaving the record would post it, but "twelve" is no number. The move is given up: the grid
    // stays on record 2 in edit state, with the text still in the editor to be corrected.
    h.Key(Qt::Key_Down);
    // Fatal on a mismatch, because the lines below index the first error.
    ASSERT_EQ(h.Errors.size(), 1) << h.Errors.join('\n').toStdString();
    EXPECT_TRUE(h.Errors[0].contains("'twelve'")) << h.Errors[0].toStdString();
    EXPECT_TRUE(h.Errors[0].contains("Length (cm)")) << h.Errors[0].toStdString();
    EXPECT_EQ(h.State(), "recno=2 row=2 col=5 state=edit editor=twelve");
    EXPECT_EQ(h.Dump(), before);
}

INSTANTIATE_TEST_SUITE_P(Engines, DBGridClipboard, BothEngines(), engineCaseName);
