// Other programs' inserts, deletes and changes: the dataset sees them before its next fetch and on its
// idle look, and record numbers, the count and the current record are right again. An open edit is
// never thrown away by it.
#include <gtest/gtest.h>

#include <functional>

#include "SpeciesTable.h"

namespace {
// One row of the table below: where the user stands, what another program does meanwhile, the call
// that makes the dataset notice it, and the where() text expected afterwards.
struct OutsideCase
{
    // Becomes part of the test's name, and the test body also compares it to pick the one case
    // with an extra step, so renaming that case needs both places changed.
    const char *name;
    int recNo;          // where the user stands
    const char *other;  // what another program runs (%T is the species table)
    std::function<void(TDataSet *)> act;
    const char *where;  // then
};

// The idle look by itself, for cases where the user makes no move.
void look(TDataSet *t) { t->CheckOutsideChanges(); }

// Keys start as record number times 10, from 10 to 400, so each expected pair can be worked out.
// MoveBackAcrossAPageAfterInserts: record 30 (key 300) becomes 32 after two inserts above it, ten
// back is 22, and two of those 22 are new, which leaves key 200. MoveAcrossAPageAfterDeletes: five
// rows go, so record 11 is the old 16th, key 160.
const OutsideCase kCases[] = {
    {"InsertsAboveRenumber", 20, "INSERT INTO %T (\"Species No\") VALUES (1), (2), (3)", look, "recno=23 key=200 state=browse"},
    {"DeletesAboveRenumber", 20, "DELETE FROM %T WHERE \"Species No\" < 60", look, "recno=15 key=200 state=browse"},
    {"DeletedCurrentGivesWayToTheNext", 20, "DELETE FROM %T WHERE \"Species No\" = 200", look, "recno=20 key=210 state=browse"},
    {"DeletedCurrentAtTheEndGivesWayToTheLast", 38, "DELETE FROM %T WHERE \"Species No\" >= 380", look,
     "recno=37 key=370 state=browse"},
    {"ChangedValueIsShown", 1, "UPDATE %T SET \"Species No\" = 15 WHERE \"Species No\" = 20", look,
     "recno=1 key=10 state=browse"},
    {"EverythingDeleted", 5, "DELETE FROM %T", look, "recno=-1 key= state=browse"},
    {"LastAfterDeletesIsTheTrueLast", 1, "DELETE FROM %T WHERE \"Species No\" > 200", [](TDataSet *t) { t->Last(); },
     "recno=20 key=200 state=browse"},
    {"JumpAfterInsertsLandsOnTheRecordNamed", 1, "INSERT INTO %T (\"Species No\") VALUES (1), (2), (3), (4), (5)",
     [](TDataSet *t) { t->SetRecNo(30); }, "recno=30 key=250 state=browse"},
    {"MoveAcrossAPageAfterDeletes", 1, "DELETE FROM %T WHERE \"Species No\" BETWEEN 20 AND 60",
     [](TDataSet *t) { t->MoveBy(10); }, "recno=11 key=160 state=browse"},
    {"MoveBackAcrossAPageAfterInserts", 30, "INSERT INTO %T (\"Species No\") VALUES (1), (2)",
     [](TDataSet *t) { t->MoveBy(-10); }, "recno=22 key=200 state=browse"},
    {"FirstAfterInsertsCountsThemToo", 20, "INSERT INTO %T (\"Species No\") VALUES (1), (2)",
     [](TDataSet *t) { t->First(); }, "recno=1 key=1 state=browse"},
};

// The parameter is an index into kCases and an engine, so every case runs on each engine.
class OutsideChanges : public ::testing::WithParamInterface<std::tuple<int, Engine>>, public SpeciesTable
{
protected:
    // Forty rows behind a window of seven: the moves by ten and the jumps must fetch records that
    // are not buffered.
    OutsideChanges() : SpeciesTable(40, 7, "busy_timeout=200\n", std::get<1>(GetParam())) {}
    const OutsideCase &c() const { return kCases[std::get<0>(GetParam())]; }
};
}

TEST_P(OutsideChanges, RecordNumbersAndTheCurrentRecordAreRightAgain)
{
    table->RecordCount();  // counted before the change, as the grid's scroll bar does
    table->SetRecNo(c().recNo);
    Outside(QString(c().other).replace("%T", "\"biolife.DB\""));
    c().act(table);
    EXPECT_EQ(where(), c().where);
    EXPECT_EQ(windowAgainstFile(), "");
    // The look leaves the user on record 1, so the changed row shows only after a step. Key 15
    // still sorts between 10 and 30, so it stays record 2.
    if (QString(c().name) == "ChangedValueIsShown") {
        table->Next();
        EXPECT_EQ(where(), "recno=2 key=15 state=browse");
    }
}

// Range leaves out its upper end, so the indexes run from 0 to the last case and a case added to
// kCases is picked up by itself.
INSTANTIATE_TEST_SUITE_P(AnotherProgram, OutsideChanges,
                         ::testing::Combine(::testing::Range(0, int(std::size(kCases))),
                                            BothEngines()),
                         [](const auto &info) {
                             return std::string(kCases[std::get<0>(info.param)].name) +
                                    engineSuffix(std::get<1>(info.param));
                         });

namespace {
class AnEdit : public SpeciesTableOn
{
};
}

TEST_P(AnEdit, SurvivesAnOutsideChangeAndItsPostMerges)
{
    table->MoveBy(2);
    table->Edit();
    f("Common_Name")->SetText("Mine");
    // One change hits another column of the edited row, the other removes a row above it, so both
    // the merge and the renumbering are tested.
    Outside("UPDATE \"biolife.DB\" SET \"Category\" = 'Theirs' WHERE \"Species No\" = 30;"
            "DELETE FROM \"biolife.DB\" WHERE \"Species No\" = 10");
    table->CheckOutsideChanges();
    // The number stays 3 while the edit is open, although a row above is gone; it becomes 2 once
    // Post has run.
    EXPECT_EQ(where(), "recno=3 key=30 state=edit");
    EXPECT_EQ(f("Common_Name")->AsString(), "Mine");
    table->Post();
    EXPECT_EQ(where(), "recno=2 key=30 state=browse");
    EXPECT_EQ(Sql("SELECT \"Common_Name\", \"Category\" FROM \"biolife.DB\" WHERE \"Species No\" = 30"), "Mine|Theirs");
    EXPECT_EQ(windowAgainstFile(), "");
}

TEST_P(AnEdit, OfARowDeletedMeanwhileLeavesNoGhostWhenCancelled)
{
    table->MoveBy(2);
    table->Edit();
    f("Common_Name")->SetText("Mine");
    Outside("DELETE FROM \"biolife.DB\" WHERE \"Species No\" = 30");
    table->CheckOutsideChanges();  // the idle look while the user types
    table->Cancel();
    // Key 40 was record 4 and moves up into the deleted row's number.
    EXPECT_EQ(where(), "recno=3 key=40 state=browse");
    EXPECT_EQ(windowAgainstFile(), "");
    // A second edit shows that the buffer really stands on row 40: the text must land there,
    // beside its own length of 10.16.
    table->Edit();
    f("Common_Name")->SetText("Edited");
    table->Post();
    EXPECT_EQ(row(40), "Edited|10.16");
}

INSTANTIATE_TEST_SUITE_P(Engines, AnEdit, BothEngines(), engineCaseName);
