// A fault at every call: the cursor fails its Nth statement (prepare, step, or change check) while the
// dataset posts, deletes, cancels or moves. Whatever N, the file holds the whole change or none of it,
// the message says which, the window stays valid, and the next step works.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "SpeciesTable.h"

namespace {
// Runs one dataset operation over and over, each time on a fresh table, with the fault one call
// later than before. An entry of kCases has a setup, which runs undisturbed, and an act, which
// runs with the fault armed. The test first runs both without a fault to get the dumps before and
// after, and later holds every file against these two. When a round ends without the fault firing,
// the act has been covered from its first call to its last.
struct FaultCase
{
    // Becomes part of the test's name, for which GoogleTest needs unique names of letters and
    // digits.
    const char *name;
    std::function<void(SpeciesData &)> setup;  // before the fault is armed
    std::function<void(SpeciesData &)> act;    // while it is
    bool writes;                               // act changes the file when it succeeds
};

// Leaves the edit open with its text unposted, so that the act can be the post alone. The distance
// counts from the current record: 2 from the first one lands on key 30.
void edit(SpeciesData &s, int distance, const char *field, const char *text)
{
    s.table->MoveBy(distance);
    s.table->Edit();
    s.f(field)->SetText(text);
}

const FaultCase kCases[] = {
    {"PostEdit", [](SpeciesData &s) { edit(s, 2, "Common_Name", "Changed"); }, [](SpeciesData &s) { s.table->Post(); }, true},
    {"PostInsert",
     [](SpeciesData &s) {
         s.table->MoveBy(4);
         s.table->Insert();
         s.f("Species No")->SetText("45");
         s.f("Common_Name")->SetText("Newcomer");
     },
     [](SpeciesData &s) { s.table->Post(); }, true},
    {"PostThatTakesTheOtherUsersVersion",
     [](SpeciesData &s) {
         // The edit begins before the other user's UPDATE, so the post meets a changed record.
         // That UPDATE belongs to the setup and is in both dumps; taking their version adds
         // nothing, hence writes is false.
         edit(s, 2, "Common_Name", "Mine");
         s.Sql("UPDATE \"biolife.DB\" SET \"Common_Name\" = 'Theirs' WHERE \"Species No\" = 30");
         s.table->OnConflict = [](TDataSet *, const TRecordConflict &) { return caTakeTheirs; };
     },
     [](SpeciesData &s) { s.table->Post(); }, false},
    {"KeyChange", [](SpeciesData &s) { edit(s, 2, "Species No", "5"); }, [](SpeciesData &s) { s.table->Post(); }, true},
    {"Delete", [](SpeciesData &s) { s.table->MoveBy(6); }, [](SpeciesData &s) { s.table->Delete(); }, true},
    {"DeleteTheLastRecord", [](SpeciesData &s) { s.table->Last(); }, [](SpeciesData &s) { s.table->Delete(); }, true},
    {"CancelInsert",
     [](SpeciesData &s) {
         s.table->Last();
         s.table->Insert();
     },
     [](SpeciesData &s) { s.table->Cancel(); }, false},
    {"MoveByAcrossAPage", [](SpeciesData &s) { s.table->MoveBy(3); }, [](SpeciesData &s) { s.table->MoveBy(10); }, false},
    {"SetRecNo", [](SpeciesData &) {}, [](SpeciesData &s) { s.table->SetRecNo(30); }, false},
    {"Last", [](SpeciesData &) {}, [](SpeciesData &s) { s.table->Last(); }, false},
};

class Faults : public ::testing::TestWithParam<std::tuple<int, Engine>>
{
protected:
    // A skip here keeps the test body from running, and with it the creation of any SpeciesData
    // for the absent server.
    void SetUp() override
    {
        if (engine() == Engine::PostgreSQL && !TestPostgres::Available())
            GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
    }
    const FaultCase &c() const { return kCases[std::get<0>(GetParam())]; }
    Engine engine() const { return std::get<1>(GetParam()); }
};
}

TEST_P(Faults, TheFileHoldsAllOrNothingAndTheMessageSaysWhich)
{
    // Only the two dumps outlive the block; the reference table is gone before the first faulty
    // round starts.
    QString before, after;
    {
        SpeciesData reference(40, 7, "busy_timeout=200\n", engine());
        c().setup(reference);
        before = reference.Dump();
        c().act(reference);
        after = reference.Dump();
        // Guards the writes flag: were an act to change nothing unnoticed, both dumps would be
        // equal and all or nothing would hold trivially.
        ASSERT_EQ(before != after, c().writes);
    }

    int n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 60) << "the fault never stopped firing";
        SCOPED_TRACE(QStringLiteral("%1, fault at call %2").arg(c().name).arg(n).toStdString());
        SpeciesData s(40, 7, "busy_timeout=200\n", engine());
        c().setup(s);
        const TDataSetState stateBefore = s.table->State();
        const QString typed = s.table->State() == dsBrowse ? QString() : s.f("Common_Name")->AsString();
        // Armed after the setup, so that n counts the calls of the act alone.
        s.table->FailAt(n);
        QString message;
        try {
            c().act(s);
        } catch (const Exception &e) {
            message = e.Message();
        }
        const bool fired = s.table->Fired();
        // Disarmed before the dump, the retry and the further edits, which must run undisturbed.
        s.table->FailAt(0);
        // The act made fewer than n calls and so ran to its end: it must have raised nothing and
        // left the full change.
        if (!fired) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(s.Dump(), after);
            break;
        }

        const QString file = s.Dump();
        ASSERT_TRUE(file == before || file == after) << "half a change in the file";
        // Without the writes flag, an act that changes nothing would count as committed, since its
        // two dumps are equal.
        const bool committed = c().writes && file == after;
        EXPECT_FALSE(message.isEmpty());
        // A fault may strike after the change is already in the file; the message has to say so
        // then, and only then.
        EXPECT_EQ(message.contains("was saved") || message.contains("was deleted"), committed)
            << message.toStdString();
        EXPECT_EQ(s.table->CheckWindow(), "");
        if (c().writes && !committed) {
            // Nothing written: the user's edit is still there as typed, and the same step now lands.
            EXPECT_EQ(s.table->State(), stateBefore);
            if (stateBefore != dsBrowse) {
                EXPECT_EQ(s.f("Common_Name")->AsString(), typed);
            }
            // No second setup: the act works from the state and the text that the fault left
            // behind.
            c().act(s);
            EXPECT_EQ(s.Dump(), after);
        }
        // The next steps work, on the very record the fault left current, and show the file as it is.
        if (s.table->State() != dsBrowse) s.table->Cancel();
        s.table->Edit();
        s.f("Category")->SetText("Next");
        s.table->Post();
        EXPECT_EQ(s.table->CheckWindow(), "");
        s.table->MoveBy(1);
        s.table->First();
        EXPECT_EQ(s.windowAgainstFile(), "");
        s.table->Last();
        EXPECT_EQ(s.windowAgainstFile(), "");
    }
    // The last round fired nothing, so it is not counted: ending at n = 12 means 11 calls.
    std::cout << c().name << ": a fault at each of " << n - 1 << " calls\n";
}

INSTANTIATE_TEST_SUITE_P(AtEveryCall, Faults,
                         ::testing::Combine(::testing::Range(0, int(std::size(kCases))),
                                            BothEngines()),
                         [](const auto &info) {
                             return std::string(kCases[std::get<0>(info.param)].name) +
                                    engineSuffix(std::get<1>(info.param));
                         });
