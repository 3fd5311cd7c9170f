// The grid's find bar, driven by keys: Ctrl+F opens it, Enter and F3 find on, Shift with them back,
// round past either end; it says when nothing matches; Escape closes it and the grid has the focus.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

#include "GridHarness.h"

namespace {
constexpr int kRows = 200;  // species 10, 20, ..., 2000: "Fish 15" is the name of 15 and of 150 to 159

GridSetup Species()
{
    GridSetup setup;
    setup.sql = TestDatabase::SpeciesRows(kRows);
    return setup;
}

class FindBar : public OnEngine<>
{
protected:
    static QWidget *bar(GridHarness &h) { return h.View()->findChild<QWidget *>(QStringLiteral("findBar")); }
    static QLineEdit *text(GridHarness &h) { return h.View()->findChild<QLineEdit *>(QStringLiteral("findText")); }
    static QString message(GridHarness &h)
    {
        auto *label = h.View()->findChild<QLabel *>(QStringLiteral("findMessage"));
        return label ? label->text() : QStringLiteral("(no bar)");
    }
    static void open(GridHarness &h, const QString &typed)
    {
        h.Key(Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(bar(h) && bar(h)->isVisible());
        ASSERT_EQ(QApplication::focusWidget(), text(h));
        h.Type(typed);
    }
    // Where the grid stands, the record's key and the scroll bar agreeing with its number.
    static QString where(GridHarness &h)
    {
        QString s = h.State();
        const int recNo = h.table->RecNo();
        if (h.table->FieldByName("Species No")->AsInteger() != recNo * 10) s += " (key of another record)";
        if (h.View()->verticalScrollBar()->value() != recNo - 1) s += " (scroll bar elsewhere)";
        return s;
    }
    static QString at(int recNo, int col, int row)
    {
        return QStringLiteral("recno=%1 row=%2 col=%3 state=browse").arg(recNo).arg(row).arg(col);
    }
};

struct FindStep
{
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int recNo;              // where the find lands
    const char *message;    // what the bar says then
};
}  // namespace

TEST_P(FindBar, EnterAndF3FindOnShiftBackRoundPastTheEnds)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_Right);
    h.Key(Qt::Key_Right);  // Common_Name
    open(h, "fish 15");
    const FindStep strokes[] = {
        {Qt::Key_Return, Qt::NoModifier, 15, ""},
        {Qt::Key_F3, Qt::NoModifier, 150, ""},
        {Qt::Key_Return, Qt::NoModifier, 151, ""},
        {Qt::Key_Enter, Qt::KeypadModifier, 152, ""},
        {Qt::Key_F3, Qt::ShiftModifier, 151, ""},
        {Qt::Key_Return, Qt::ShiftModifier, 150, ""},
        {Qt::Key_Return, Qt::ShiftModifier, 15, ""},
        {Qt::Key_Return, Qt::ShiftModifier, 159, "Passed the first record: continued from the last"},
        {Qt::Key_F3, Qt::NoModifier, 15, "Passed the last record: continued from the first"},
    };
    for (const FindStep &s : strokes) {
        SCOPED_TRACE(QStringLiteral("to %1").arg(s.recNo).toStdString());
        h.Key(s.key, s.modifiers);
        EXPECT_EQ(h.table->RecNo(), s.recNo);
        EXPECT_FALSE(where(h).contains('(')) << where(h).toStdString();
        EXPECT_EQ(h.grid->Col(), colCommonName);
        EXPECT_EQ(message(h), s.message);
        EXPECT_EQ(QApplication::focusWidget(), text(h));  // the bar keeps the keys
        EXPECT_EQ(h.Check(), "");
    }
    EXPECT_EQ(h.Errors.join('\n'), "");
    EXPECT_EQ(h.Count(), QString::number(kRows));  // finding writes nothing
}

TEST_P(FindBar, TheFirstFindAfterOpeningLooksAtTheCurrentRecord)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_Right);
    h.Key(Qt::Key_Right);
    open(h, "Fish 2");
    h.Key(Qt::Key_Return);
    EXPECT_EQ(where(h), at(2, colCommonName, 2));
    h.Key(Qt::Key_Escape);
    open(h, "");  // the text is kept, and selected
    EXPECT_EQ(text(h)->selectedText(), "Fish 2");
    h.Key(Qt::Key_Return);
    EXPECT_EQ(h.table->RecNo(), 2);
    h.Key(Qt::Key_Return);
    EXPECT_EQ(h.table->RecNo(), 20);
    // Another text looks at the current record again.
    h.Key(Qt::Key_End);
    h.Type("0");
    EXPECT_EQ(text(h)->text(), "Fish 20");
    h.Key(Qt::Key_Return);
    EXPECT_EQ(h.table->RecNo(), 20);
    h.Key(Qt::Key_Return);
    EXPECT_EQ(h.table->RecNo(), 200);
    EXPECT_EQ(h.Check(), "");
}

TEST_P(FindBar, SaysWhenNothingMatchesAndNothingMoves)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_Right);
    h.Key(Qt::Key_Right);
    h.Key(Qt::Key_Down);
    h.Key(Qt::Key_Down);
    const QString before = where(h);
    open(h, "halibut");
    h.Key(Qt::Key_Return);
    EXPECT_EQ(where(h), before);
    EXPECT_EQ(message(h), "No record contains \"halibut\" in Common_Name");
    h.Key(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(where(h), before);
    EXPECT_EQ(message(h), "No record contains \"halibut\" in Common_Name");
    h.Key(Qt::Key_Backspace);  // typing clears the message
    EXPECT_EQ(message(h), "");
    text(h)->selectAll();
    h.Type("Fish 200");
    h.Key(Qt::Key_Return);
    EXPECT_EQ(h.table->RecNo(), 200);
    h.Key(Qt::Key_Return);  // the only match
    EXPECT_EQ(h.table->RecNo(), 200);
    EXPECT_EQ(message(h), "No other record contains \"Fish 200\"");
    EXPECT_EQ(h.Errors.join('\n'), "");
}

TEST_P(FindBar, AnyColumnFindsInEveryColumnAndGoesToIt)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    open(h, "piscis 33");
    h.Key(Qt::Key_Return);  // in Species No only
    EXPECT_EQ(where(h), at(1, colSpeciesNo, 1));
    EXPECT_EQ(message(h), "No record contains \"piscis 33\" in Species No");
    h.Key(Qt::Key_Tab);  // to the check box: Tab stays in the bar
    auto *any = h.View()->findChild<QCheckBox *>(QStringLiteral("findAnyColumn"));
    ASSERT_TRUE(any);
    ASSERT_EQ(QApplication::focusWidget(), any);
    EXPECT_EQ(h.grid->Col(), colSpeciesNo);
    h.Key(Qt::Key_Space);
    EXPECT_TRUE(any->isChecked());
    EXPECT_EQ(message(h), "");
    h.Key(Qt::Key_Return);  // Enter on the check box finds too
    EXPECT_EQ(h.table->RecNo(), 33);
    EXPECT_EQ(h.grid->Col(), colSpeciesName);
    h.Key(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), text(h));
    text(h)->selectAll();
    h.Type("note 34");  // a memo
    h.Key(Qt::Key_Return);
    EXPECT_EQ(h.table->RecNo(), 34);
    EXPECT_EQ(h.grid->Col(), colNotes);
    text(h)->selectAll();
    h.Type("1000");  // the key of record 100, and no other column of it
    h.Key(Qt::Key_Return);
    EXPECT_EQ(h.table->RecNo(), 100);
    EXPECT_EQ(h.grid->Col(), colSpeciesNo);
    EXPECT_EQ(h.Check(), "");
    EXPECT_EQ(h.Errors.join('\n'), "");
}

TEST_P(FindBar, EscapeClosesAndTheGridHasTheFocusAndF3GoesOn)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_F3);  // nothing to find yet: the bar opens
    ASSERT_TRUE(bar(h) && bar(h)->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), text(h));
    h.Type("1");
    h.Key(Qt::Key_Return);
    EXPECT_EQ(h.table->RecNo(), 1);  // Species No 10
    h.Key(Qt::Key_Escape);
    EXPECT_FALSE(bar(h)->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), h.grid->Widget());
    EXPECT_EQ(h.table->State(), dsBrowse);
    h.Key(Qt::Key_F3);  // from the grid: the next one
    EXPECT_EQ(h.table->RecNo(), 10);
    EXPECT_EQ(QApplication::focusWidget(), h.grid->Widget());
    h.Key(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(h.table->RecNo(), 1);
    h.Key(Qt::Key_Down);  // the grid has the keys again
    EXPECT_EQ(h.table->RecNo(), 2);
    // The close button too.
    h.Key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar(h)->isVisible());
    auto *close = h.View()->findChild<QWidget *>(QStringLiteral("findClose"));
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(bar(h)->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), h.grid->Widget());
    EXPECT_EQ(h.State(), at(2, colSpeciesNo, 2));
    EXPECT_EQ(h.Errors.join('\n'), "");
}

TEST_P(FindBar, StaysAtTheBottomOfTheRows)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar(h));
    auto placed = [&] {
        const QRect rows = h.Viewport()->geometry(), b = bar(h)->geometry();
        return b.bottom() == rows.bottom() && b.left() == rows.left() && b.width() == rows.width() &&
               b.height() > 0 && b.height() < rows.height();
    };
    EXPECT_TRUE(placed());
    h.grid->SetBounds(0, 0, 500, 300);
    QTest::qWait(0);
    EXPECT_TRUE(placed());
    EXPECT_EQ(h.Check(), "");
}

TEST_P(FindBar, APostThatFailsIsShownAndNothingMoves)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_Right);
    h.Key(Qt::Key_Right);
    h.table->Edit();
    h.table->FieldByName("Species No")->SetText("20");  // the key of the next record
    open(h, "fish 15");
    h.Key(Qt::Key_Return);
    ASSERT_EQ(h.Errors.size(), 1);
    EXPECT_EQ(h.Errors.front(), "A record with Species No 20 already exists.");
    EXPECT_EQ(h.table->State(), dsEdit);
    EXPECT_EQ(h.table->CurrentRecord(), 0);
    EXPECT_EQ(h.Row(10, "\"Common_Name\""), "Fish 1");  // nothing written
    EXPECT_EQ(message(h), "");
    // Put right, the same Enter posts and finds.
    h.table->FieldByName("Species No")->SetText("5");
    h.Key(Qt::Key_Return);
    EXPECT_EQ(h.table->State(), dsBrowse);
    EXPECT_EQ(h.table->RecNo(), 15);
    EXPECT_EQ(h.Row(5, "\"Common_Name\""), "Fish 1");
    EXPECT_EQ(h.Errors.size(), 1);
}

TEST_P(FindBar, ShowOnlyMatchingRecordsFiltersAsTheTextChangesAndStaysWhenTheBarCloses)
{
    GridHarness h(Species(), engine());
    ASSERT_TRUE(h.ready);
    Goto(h, colCommonName, 1);
    open(h, "fish 15");
    auto *only = h.View()->findChild<QCheckBox *>(QStringLiteral("findOnlyMatching"));
    ASSERT_TRUE(only);
    only->setChecked(true);
    // "Fish 15" and "Fish 150" to "Fish 159", in the current column only.
    EXPECT_EQ(h.table->RecordCount(), 11);
    EXPECT_TRUE(h.grid->Header().Filtered());
    EXPECT_EQ(h.grid->FilterText(), "Showing only the records where Common_Name contains \"fish 15\"");
    text(h)->setFocus();
    h.Type("7");  // as typed: "fish 157"
    EXPECT_EQ(h.table->RecordCount(), 1);
    EXPECT_EQ(h.table->FieldByName("Species No")->AsInteger(), 1570);
    EXPECT_EQ(QApplication::focusWidget(), text(h)) << "typing goes on in the find text";

    h.Key(Qt::Key_Escape);  // the bar closes, the filter stays
    EXPECT_FALSE(bar(h)->isVisible());
    EXPECT_EQ(h.table->RecordCount(), 1);
    h.grid->ShowAllRecords();
    EXPECT_EQ(h.table->RecordCount(), kRows);
    EXPECT_EQ(h.table->FieldByName("Species No")->AsInteger(), 1570) << "the current record stays";
    EXPECT_EQ(h.table->RecNo(), 157);

    // Unchecked: every record again.
    open(h, "fish 19");
    only->setChecked(true);
    EXPECT_EQ(h.table->RecordCount(), 11);
    only->setChecked(false);
    EXPECT_EQ(h.table->RecordCount(), kRows);
    EXPECT_FALSE(h.grid->Header().Filtered());
    EXPECT_EQ(h.Errors.join('\n'), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, FindBar, BothEngines(), engineCaseName);
