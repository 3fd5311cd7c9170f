// The dataset's find on both engines: it moves to the matching record by key, with the record window
// and its record numbers as a full SELECT has them; it goes round once; it moves nothing when nothing
// matches or when a statement fails; an open edit is posted first.
#include <gtest/gtest.h>

#include "SpeciesTable.h"

namespace {
// Species 10, 20, ..., 5000: "Fish 42" is in Common_Name of records 42 and 420 to 429.
class FindRecord : public SpeciesTableOn
{
protected:
    FindRecord() : SpeciesTableOn(500, 9) {}

    bool find(const char *text, std::vector<TField *> fields, bool forward = true, bool includeCurrent = false)
    {
        return table->FindRecord(QString::fromUtf8(text), fields, forward, includeCurrent);
    }
    QString at(int recNo) { return QStringLiteral("recno=%1 key=%2 state=browse").arg(recNo).arg(recNo * 10); }
    std::vector<TField *> all()
    {
        std::vector<TField *> fields;
        for (int i = 0; i < table->FieldCount(); ++i) fields.push_back(table->Fields(i));
        return fields;
    }
};

struct Step
{
    const char *text;
    bool forward;
    bool includeCurrent;
    int recNo;  // where the find lands
};
}  // namespace

TEST_P(FindRecord, MovesToTheMatchInKeyOrderAndGoesRound)
{
    const Step steps[] = {
        {"fish 42", true, true, 42},      // from the first record
        {"fish 42", true, true, 42},      // the current record matches
        {"fish 42", true, false, 420},    // far beyond the window
        {"fish 42", true, false, 421},    // the next, inside the window
        {"fish 42", false, false, 420},   // back
        {"fish 42", false, false, 42},
        {"fish 42", false, false, 429},   // round from the first record to the last
        {"fish 42", true, false, 42},     // and round from the last to the first
        {"FISH 499", false, true, 499},   // backward from record 42: round past the first
        {"Fish 500", true, false, 500},   // the last record
        {"Fish 1", true, false, 1},       // round to the first
        {"Fish 250", true, false, 250},
        {"Fish 250", true, false, 250},   // the only match: round to itself
        {"Fish 250", false, false, 250},
    };
    TField *name = f("Common_Name");
    for (const Step &s : steps) {
        SCOPED_TRACE(QStringLiteral("%1 %2 from %3").arg(s.text, s.forward ? "forward" : "backward", where()).toStdString());
        ASSERT_TRUE(find(s.text, {name}, s.forward, s.includeCurrent));
        EXPECT_EQ(where(), at(s.recNo));
        EXPECT_TRUE(name->AsString().contains(QString::fromUtf8(s.text), Qt::CaseInsensitive)) << name->AsString().toStdString();
        EXPECT_EQ(windowAgainstFile(), "");
    }
}

TEST_P(FindRecord, LooksInTheFieldsGivenOnly)
{
    EXPECT_FALSE(find("Piscis 33", {f("Common_Name")}));
    EXPECT_EQ(where(), at(1));
    EXPECT_TRUE(find("Piscis 33", {f("Common_Name"), f("Species Name")}));
    EXPECT_EQ(where(), at(33));
    EXPECT_TRUE(find("note 77", all()));  // a memo
    EXPECT_EQ(where(), at(77));
    EXPECT_TRUE(find("3550", {f("Length_In"), f("Species No")}));  // numbers: the key of record 355
    EXPECT_EQ(where(), at(355));
    EXPECT_TRUE(find("88.9", {f("Length (cm)")}));  // 35 * 2.54
    EXPECT_EQ(where(), at(35));
    EXPECT_FALSE(find("Fish", {f("Graphic")}));  // pictures never match
    EXPECT_FALSE(find("Fish", {}));
    EXPECT_FALSE(find("", all()));
    EXPECT_EQ(where(), at(35));
    EXPECT_EQ(windowAgainstFile(), "");
}

TEST_P(FindRecord, NothingMovesWhenNothingMatches)
{
    table->SetRecNo(200);
    table->MoveBy(-3);
    const QString before = where();
    const int index = table->CurrentRecord();
    for (bool forward : {true, false})
        for (bool includeCurrent : {true, false}) {
            EXPECT_FALSE(find("Halibut", all(), forward, includeCurrent));
            EXPECT_EQ(where(), before);
            EXPECT_EQ(table->CurrentRecord(), index);  // the window did not move either
        }
    EXPECT_EQ(windowAgainstFile(), "");
}

TEST_P(FindRecord, AnOpenEditIsPostedFirst)
{
    table->MoveBy(2);
    table->Edit();
    f("Common_Name")->SetText("Halibut");
    // Found by the database, so only once the edit is posted: round to the edited record itself.
    EXPECT_TRUE(find("halibut", {f("Common_Name")}));
    EXPECT_EQ(where(), at(3));
    EXPECT_EQ(row(30), "Halibut|7.62");
    // An insert too, and the window and the count take it in.
    table->Insert();
    f("Species No")->SetText("25");
    f("Common_Name")->SetText("Turbot");
    EXPECT_TRUE(find("fish 200", {f("Common_Name")}));
    EXPECT_EQ(where(), "recno=201 key=2000 state=browse");
    EXPECT_EQ(row(25), "Turbot|");
    EXPECT_TRUE(find("turbot", {f("Common_Name")}));
    EXPECT_EQ(where(), "recno=3 key=25 state=browse");
    EXPECT_EQ(windowAgainstFile(), "");
    // An unchanged edit is only left.
    const QString dump = Dump();
    table->Edit();
    EXPECT_TRUE(find("fish 5", {f("Common_Name")}));
    EXPECT_EQ(where(), "recno=6 key=50 state=browse");
    EXPECT_EQ(Dump(), dump);
}

TEST_P(FindRecord, AFailedStatementLeavesTheRecordWhereItWas)
{
    table->SetRecNo(100);
    const QString before = where();
    int faults = 0;
    for (int n = 1;; ++n) {
        table->FailAt(n);
        bool raised = false;
        try {
            find("fish 42", {f("Common_Name")});
        } catch (const Exception &) {
            raised = true;
        }
        if (!table->Fired()) {
            EXPECT_FALSE(raised);
            break;
        }
        ++faults;
        EXPECT_TRUE(raised) << "call " << n;
        EXPECT_EQ(where(), before) << "call " << n;
        EXPECT_EQ(table->CheckWindow(), "") << "call " << n;
        ASSERT_LT(n, 50);
    }
    table->FailAt(0);
    EXPECT_GE(faults, 3);  // the change check, the search and the page around the match at least
    EXPECT_EQ(where(), at(420));
    EXPECT_EQ(windowAgainstFile(), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, FindRecord, BothEngines(), engineCaseName);
