// The dataset over a real table: the record window against a plain full SELECT, and editing with
// everything that can go wrong while posting.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <unistd.h>

#include "SpeciesTable.h"

namespace {
// Every case on SQLite and on the PostgreSQL server.
class DataSet : public SpeciesTableOn
{
};

class LargeTable : public SpeciesTableOn
{
protected:
    LargeTable() : SpeciesTableOn(500, 9) {}
};

class SmallTable : public SpeciesTableOn  // fewer rows than the window
{
protected:
    SmallTable() : SpeciesTableOn(5, 7) {}
};

class EmptyTable : public SpeciesTableOn
{
protected:
    EmptyTable() : SpeciesTableOn(0) {}
};
}

TEST_P(LargeTable, WindowAgreesWithAFullSelectOnARandomWalk)
{
    const QStringList reference = Sql("SELECT CAST(\"Species No\" AS INTEGER) FROM \"biolife.DB\" ORDER BY 1").split('\n');
    ASSERT_EQ(reference.size(), rows);
    QRandomGenerator random(20261216);
    int expected = 1;  // record number the reference says we are on
    for (int step = 0; step < 400; ++step) {
        const int op = random.bounded(7);
        const int distance = random.bounded(1, 60);
        switch (op) {
        case 0: table->Next(); expected = std::min(rows, expected + 1); break;
        case 1: table->Prior(); expected = std::max(1, expected - 1); break;
        case 2: table->MoveBy(distance); expected = std::min(rows, expected + distance); break;
        case 3: table->MoveBy(-distance); expected = std::max(1, expected - distance); break;
        case 4: table->First(); expected = 1; break;
        case 5: table->Last(); expected = rows; break;
        case 6: expected = random.bounded(1, rows + 1); table->SetRecNo(expected); break;
        }
        ASSERT_EQ(where(), QStringLiteral("recno=%1 key=%2 state=browse").arg(expected).arg(reference[expected - 1]))
            << "step " << step << " op " << op << " distance " << distance;
        // Every buffered record agrees with the reference, not only the current one.
        for (int i = 0; i < table->RecordsInWindow(); ++i) {
            table->SetActiveRecord(i);
            ASSERT_EQ(f("Species No")->AsString(), reference[table->RecNo() - 1]) << "step " << step;
        }
        table->SetActiveRecord(table->CurrentRecord());
    }
}

TEST_P(LargeTable, MovingMoreThanTheWindowFetchesOnlyThePageItLandsOn)
{
    EXPECT_EQ(table->MoveBy(200), 200);
    EXPECT_EQ(where(), "recno=201 key=2010 state=browse");
    EXPECT_EQ(table->MoveBy(1000), 299);
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(table->MoveBy(-1000), -499);
    EXPECT_TRUE(table->Bof());
    EXPECT_EQ(table->RecordCount(), 500);
}

// The count for the scroll bar never makes the window wait: asked for without waiting, it comes from a
// count on a connection of its own, and the links hear of it; on a server that count began with the
// opening, since a session of its own is slow to start. A table that fits the window is counted by
// filling it.
TEST_P(LargeTable, TheCountIsAskedForWithoutWaitingAndAnnounced)
{
    struct CountLink : TDataLink
    {
        int told = 0;
        void RecordCountChanged() override { ++told; }
    } counted;
    counted.SetDataSource(source);
    if (GetParam() == Engine::PostgreSQL) {
        // Known at once only if the count came in between the opening and this line; else announced once.
        if (!table->RecordCountKnown()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return counted.told > 0; }, 20000)) << "the count never came in";
        }
        EXPECT_LE(counted.told, 1);
    } else {
        EXPECT_FALSE(table->RequestRecordCount());
        EXPECT_FALSE(table->RecordCountKnown());
        EXPECT_TRUE(QTest::qWaitFor([&] { return counted.told > 0; }, 20000)) << "the count never came in";
        EXPECT_EQ(counted.told, 1);
    }
    EXPECT_TRUE(table->RequestRecordCount());
    EXPECT_EQ(table->RecordCount(), 500);
    EXPECT_EQ(where(), "recno=1 key=10 state=browse");
    counted.SetDataSource(nullptr);
}

TEST_P(SmallTable, IsCountedByFillingTheWindow)
{
    EXPECT_TRUE(table->RecordCountKnown());
    EXPECT_TRUE(table->RequestRecordCount());
    EXPECT_EQ(table->RecordCount(), 5);
}

TEST_P(DataSet, EditPostIsVisibleToOtherPrograms)
{
    table->MoveBy(2);
    table->Edit();
    f("Common_Name")->SetText("Renamed fish");
    EXPECT_EQ(row(30), "Fish 3|7.62");  // nothing written before the post
    table->Post();
    EXPECT_EQ(row(30), "Renamed fish|7.62");
    EXPECT_EQ(where(), "recno=3 key=30 state=browse");
}

TEST_P(DataSet, EnteringAndLeavingAnEditWritesNothing)
{
    const QString before = Dump();
    table->Edit();
    table->Next();  // leaves the edit: nothing changed, so nothing posted
    table->Edit();
    f("Common_Name")->SetText("Changed");
    table->Cancel();
    EXPECT_EQ(f("Common_Name")->AsString(), "Fish 2");
    EXPECT_EQ(Dump(), before);
}

// 0.30000000000000004 is the double of 0.1 + 0.2: shown as 0.3, which would read back as another.
TEST_P(DataSet, FloatsNotTypedKeepTheirExactValue)
{
    Sql("UPDATE \"biolife.DB\" SET \"Length (cm)\" = 0.30000000000000004 WHERE \"Species No\" = 10");
    table->Close();
    table->Open();
    EXPECT_EQ(f("Length (cm)")->DisplayText(), "0.3");
    table->Edit();
    f("Common_Name")->SetText("Other");
    table->Post();
    EXPECT_EQ(Sql("SELECT CASE WHEN \"Length (cm)\" = 0.30000000000000004 THEN 'exact' ELSE 'changed' END"
                  " FROM \"biolife.DB\" WHERE \"Species No\" = 10"),
              "exact");
}

TEST_P(DataSet, InsertHasRecordNumberMinusOneUntilPosted)
{
    table->MoveBy(4);
    table->Insert();
    EXPECT_EQ(table->RecNo(), -1);
    EXPECT_EQ(table->State(), dsInsert);
    EXPECT_EQ(table->CheckWindow(), "");
    f("Species No")->SetAsFloat(45);
    f("Common_Name")->SetText("Newcomer");
    table->Post();
    EXPECT_EQ(where(), "recno=5 key=45 state=browse");  // between 40 and 50
    EXPECT_EQ(row(45), "Newcomer|");
    EXPECT_EQ(count(), "41");
    EXPECT_EQ(table->RecordCount(), 41);
}

TEST_P(DataSet, UnchangedInsertIsDroppedWhenLeft)
{
    table->Last();
    table->Append();
    EXPECT_EQ(table->RecNo(), -1);
    table->Prior();  // drops the new record, then moves up from the last one
    EXPECT_EQ(where(), "recno=39 key=390 state=browse");
    table->Insert();
    table->Cancel();
    EXPECT_EQ(where(), "recno=39 key=390 state=browse");
    EXPECT_EQ(count(), "40");
}

TEST_P(DataSet, DeleteRemovesTheRowAndTheNextTakesItsPlace)
{
    table->MoveBy(2);
    table->Delete();
    EXPECT_EQ(where(), "recno=3 key=40 state=browse");
    EXPECT_EQ(count(), "39");
    table->Last();
    table->Delete();
    EXPECT_EQ(where(), "recno=38 key=390 state=browse");
    EXPECT_EQ(table->RecordCount(), 38);
}

// Posting can fail; then the record stays in its edit state with everything typed, and the file is
// as it was.
TEST_P(DataSet, FailedInsertKeepsWhatWasTyped)
{
    const QString before = Dump();
    table->Insert();
    f("Common_Name")->SetText("No key");  // "Species No" is NOT NULL
    try {
        table->Post();
        FAIL() << "posted";
    } catch (const EDBEngineError &e) {
        // Each engine's own words.
        EXPECT_TRUE(e.Message().contains(engine == Engine::SQLite ? "NOT NULL constraint failed"
                                                                  : "violates not-null constraint"))
            << e.Message().toStdString();
    }
    EXPECT_EQ(table->State(), dsInsert);
    EXPECT_EQ(f("Common_Name")->AsString(), "No key");
    EXPECT_EQ(Dump(), before);
    f("Species No")->SetAsFloat(5);
    table->Post();
    EXPECT_EQ(where(), "recno=1 key=5 state=browse");
}

TEST_P(DataSet, ADuplicateKeyIsNamedAsTheUserSeesItAndTheTextIsKept)
{
    table->Insert();
    f("Species No")->SetText("20");
    f("Common_Name")->SetText("Twin");
    try {
        table->Post();
        FAIL() << "posted";
    } catch (const EDBEngineError &e) {
        EXPECT_EQ(e.Message(), "A record with Species No 20 already exists.");
    }
    EXPECT_EQ(table->State(), dsInsert);
    EXPECT_EQ(f("Common_Name")->AsString(), "Twin");
    table->Cancel();
    table->Edit();  // a key changed onto another record's
    f("Species No")->SetText("30.5");
    f("Species No")->SetText("30");
    EXPECT_THROW(table->Post(), EDBEngineError);
    EXPECT_EQ(where(), "recno=1 key=30 state=edit");
    EXPECT_EQ(count(), "40");
}

TEST_P(DataSet, RecordDeletedByAnotherProgramIsReported)
{
    table->Edit();
    f("Common_Name")->SetText("Mine");
    Sql("DELETE FROM \"biolife.DB\" WHERE \"Species No\" = 10");
    try {
        table->Post();
        FAIL() << "posted";
    } catch (const ERecordConflict &e) {
        EXPECT_EQ(e.Message(), "Cannot post the record: the record was deleted by another user");
    }
    EXPECT_EQ(table->State(), dsEdit);
    EXPECT_EQ(f("Common_Name")->AsString(), "Mine");
    EXPECT_EQ(count(), "39");
}

TEST_P(DataSet, DatabaseLockedByAnotherProgramFailsAfterTheBusyTimeout)
{
    // Another program holds the write lock (on the server: every row's) until we close its input.
    QProcess holder;
    if (engine == Engine::SQLite) {
        holder.start("sqlite3", {db.Path()});
    } else {
        holder.start("psql", {"-X", "-q", "-A", "-t", "-h", TestPostgres::Host(), "-p", QString::number(TestPostgres::Port()),
                              "-d", server->Name()});
    }
    ASSERT_TRUE(holder.waitForStarted());
    holder.write(QByteArray(engine == Engine::SQLite ? "BEGIN IMMEDIATE;" : "BEGIN;") +
                 " UPDATE \"biolife.DB\" SET \"Category\" = 'held'; SELECT 'locked';\n");
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    table->Edit();
    f("Common_Name")->SetText("Waiting");
    try {
        table->Post();
        FAIL() << "posted";
    } catch (const EDBEngineError &e) {
        EXPECT_TRUE(e.Message().contains(engine == Engine::SQLite ? "database is locked" : "locked by another user"))
            << e.Message().toStdString();
    }
    EXPECT_EQ(table->State(), dsEdit);
    holder.write("ROLLBACK;\n");
    holder.closeWriteChannel();
    holder.waitForFinished();
    table->Post();  // the lock is gone: the same post now lands
    EXPECT_EQ(row(10), "Waiting|2.54");
}

// A file's permissions: SQLite only.
TEST_F(SpeciesTable, ReadOnlyDatabaseRefusesEditing)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    table->Close();
    QFile::setPermissions(db.Path(), QFile::ReadOwner);
    table->Open();
    EXPECT_FALSE(table->CanModify());
    EXPECT_THROW(table->Edit(), EDatabaseError);
    QFile::setPermissions(db.Path(), QFile::ReadOwner | QFile::WriteOwner);
}

TEST_P(EmptyTable, HasNoRecordsAndEditingStartsAnInsert)
{
    EXPECT_TRUE(table->IsEmpty());
    EXPECT_TRUE(table->Bof() && table->Eof());
    EXPECT_EQ(table->RecNo(), -1);
    EXPECT_EQ(table->RecordCount(), 0);
    table->Edit();
    EXPECT_EQ(table->State(), dsInsert);
    table->Cancel();
    EXPECT_TRUE(table->IsEmpty());
}

TEST_P(DataSet, RemovingTheBottomRowOfAFullWindowKeepsTheNextRecordCurrent)
{
    table->MoveBy(6);  // the window's last buffer
    ASSERT_EQ(table->CurrentRecord(), 6);
    table->Insert();
    table->Cancel();
    EXPECT_EQ(where(), "recno=7 key=70 state=browse");
    table->Delete();
    EXPECT_EQ(where(), "recno=7 key=80 state=browse");
}

INSTANTIATE_TEST_SUITE_P(Engines, DataSet, BothEngines(), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, LargeTable, BothEngines(), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, EmptyTable, BothEngines(), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, SmallTable, BothEngines(), engineCaseName);
