// The species table on a PostgreSQL server: what only the server has (its types, its errors, its
// sample, a lost session) and the conflict rule checked against it with psql; the dataset's and the
// grid's own tests run on both engines. Runs under CTest, which starts a private server.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTest>
#include <sqlite3.h>

#include "Connection.h"
#include "SpeciesTable.h"
#include "Table.h"

namespace {
// The SQLite sample, as make-sample-db.sh builds it.
QString sampleSql()
{
    QString sql;
    for (const char *part : {"schema", "biolife", "customer", "orders"}) {
        QFile f(QStringLiteral(SHOAL_SOURCE_DIR "/data/%1.sql").arg(part));
        if (f.open(QIODevice::ReadOnly)) sql += QString::fromUtf8(f.readAll());
    }
    return sql;
}

// The species table of the dataset tests, on the server.
class ServerTable : public ::testing::Test, protected SpeciesData
{
protected:
    explicit ServerTable(int n = 40, int window = 7) : SpeciesData(n, window, "busy_timeout=200\n", Engine::PostgreSQL) {}
    void SetUp() override
    {
        if (skipped()) GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
    }

    // Without the state, which these tests check on their own.
    QString where()
    {
        const QString check = table->CheckWindow();
        return QStringLiteral("recno=%1 key=%2%3")
            .arg(table->RecNo())
            .arg(f("Species No")->AsString(), check.isEmpty() ? QString() : " broken: " + check);
    }
    QString psql(const QString &sql) { return server->Psql(sql); }
};
}

TEST_F(ServerTable, ValuesRoundTripExactly)
{
    psql("UPDATE \"biolife.DB\" SET \"Length (cm)\" = 0.1::float8 + 0.2::float8, \"Graphic\" = '\\x00ff10'::bytea "
         "WHERE \"Species No\" = 10");
    table->Close();
    table->Open();
    EXPECT_EQ(f("Species No")->DataType(), ftFloat);
    EXPECT_EQ(f("Category")->Size, 15);
    EXPECT_EQ(f("Notes")->DataType(), ftMemo);
    EXPECT_EQ(f("Graphic")->Value().toByteArray(), QByteArray::fromHex("00ff10"));
    table->Edit();
    f("Common_Name")->SetText(QString::fromUtf8("Fish \xF0\x9F\x90\x9F"));  // a character outside the BMP
    table->Post();
    EXPECT_EQ(psql("SELECT \"Length (cm)\" = 0.1::float8 + 0.2::float8, encode(\"Graphic\", 'hex'), \"Common_Name\""
                   " FROM \"biolife.DB\" WHERE \"Species No\" = 10"),
              QString::fromUtf8("t|00ff10|Fish \xF0\x9F\x90\x9F"));
    table->Edit();
    f("Graphic")->SetValue(QByteArray::fromHex("0001feff"));
    f("Length_In")->SetText("23.6220472440945");
    table->Post();
    EXPECT_EQ(psql("SELECT encode(\"Graphic\", 'hex'), \"Length_In\" = 23.6220472440945::float8 FROM \"biolife.DB\" "
                   "WHERE \"Species No\" = 10"),
              "0001feff|t");
}

TEST_F(ServerTable, InsertDeleteAndADuplicateKey)
{
    table->MoveBy(4);
    table->Insert();
    f("Species No")->SetText("45");
    f("Common_Name")->SetText("Newcomer");
    table->Post();
    EXPECT_EQ(where(), "recno=5 key=45");
    table->Insert();
    f("Species No")->SetText("20");
    try {
        table->Post();
        FAIL() << "posted";
    } catch (const EDBEngineError &e) {
        EXPECT_EQ(e.Message(), "A record with Species No 20 already exists.");
    }
    EXPECT_EQ(table->State(), dsInsert);
    table->Cancel();
    table->Delete();
    EXPECT_EQ(psql("SELECT count(*), count(*) FILTER (WHERE \"Species No\" = 45) FROM \"biolife.DB\""), "40|0");
}

// The conflict rule, with the three answers, on the server.
TEST_F(ServerTable, AnotherSessionsChangeIsAConflictAndEachAnswerHolds)
{
    const struct { TConflictAction answer; const char *file; const char *state; } cases[] = {
        {caKeepMine, "Mine", "browse"}, {caTakeTheirs, "Theirs", "browse"}, {caKeepEditing, "Theirs", "edit"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        table->First();
        psql("UPDATE \"biolife.DB\" SET \"Common_Name\" = 'Fish 1', \"Category\" = 'Cat1' WHERE \"Species No\" = 10");
        table->Close();
        table->Open();
        QString asked;
        table->OnConflict = [&](TDataSet *, const TRecordConflict &conflict) {
            for (const TFieldConflict &f : conflict.fields) asked += f.field + ": " + f.original + " / " + f.theirs + " / " + f.mine;
            return c.answer;
        };
        table->Edit();
        f("Common_Name")->SetText("Mine");
        psql("UPDATE \"biolife.DB\" SET \"Common_Name\" = 'Theirs', \"Category\" = 'Other' WHERE \"Species No\" = 10");
        try {
            table->Post();
        } catch (const EAbort &) {
        }
        EXPECT_EQ(asked, "Common_Name: Fish 1 / Theirs / Mine");
        EXPECT_EQ(psql("SELECT \"Common_Name\", \"Category\" FROM \"biolife.DB\" WHERE \"Species No\" = 10"),
                  QString(c.file) + "|Other");  // the other column merges
        EXPECT_EQ(table->State() == dsEdit ? "edit" : "browse", std::string(c.state));
        if (table->State() == dsEdit) table->Cancel();
        table->OnConflict = nullptr;
    }
    // A row deleted meanwhile, inserted again as typed.
    table->OnConflict = [](TDataSet *, const TRecordConflict &conflict) {
        return conflict.deleted ? caKeepMine : caKeepEditing;
    };
    table->Edit();
    f("Common_Name")->SetText("Back");
    psql("DELETE FROM \"biolife.DB\" WHERE \"Species No\" = 10");
    table->Post();
    EXPECT_EQ(psql("SELECT \"Common_Name\", \"Species Name\" FROM \"biolife.DB\" WHERE \"Species No\" = 10"), "Back|Piscis 1");
}

TEST_F(ServerTable, AnotherSessionsInsertIsPickedUp)
{
    table->RecordCount();
    table->MoveBy(2);
    psql("INSERT INTO \"biolife.DB\" (\"Species No\") VALUES (1), (2)");
    // The server shows other sessions' writes in its statistics within about a second.
    for (int i = 0; i < 50 && table->RecNo() != 5; ++i) {
        QTest::qWait(100);
        table->CheckOutsideChanges();
    }
    EXPECT_EQ(where(), "recno=5 key=30");
    EXPECT_EQ(table->RecordCount(), 42);
}

// Another session holding the table under ACCESS EXCLUSIVE (ALTER TABLE, VACUUM FULL, LOCK TABLE): a
// read says the table is busy after the short read wait, and keeps the window; a write waits its
// busy_timeout (200 ms here) and says the same of the record.
TEST_F(ServerTable, AReadOfATableLockedByAnotherSessionSaysItIsBusy)
{
    {
        OutsideTransaction other(*this, "BEGIN; LOCK TABLE \"biolife.DB\" IN ACCESS EXCLUSIVE MODE;");
        try {
            table->Last();
            ADD_FAILURE() << "read through an exclusive lock";
        } catch (const EDBEngineError &e) {
            EXPECT_EQ(e.ErrorCode(), SQLITE_BUSY);
            EXPECT_EQ(e.Message(), "Table biolife.DB cannot be read: the table is locked by another user. Try again in a moment.");
        }
        EXPECT_EQ(where(), "recno=1 key=10");
        table->Edit();
        f("Common_Name")->SetText("Waited");
        try {
            table->Post();
            ADD_FAILURE() << "wrote through an exclusive lock";
        } catch (const EDBEngineError &e) {
            EXPECT_EQ(e.Message(), "Cannot post the record: the record is locked by another user. Try again in a moment.");
        }
    }
    table->Post();
    table->Last();
    EXPECT_EQ(where(), "recno=40 key=400");
    EXPECT_EQ(psql("SELECT \"Common_Name\" FROM \"biolife.DB\" WHERE \"Species No\" = 10"), "Waited");
}

TEST(ServerErrors, NameTheAliasTheServerAndWhatFailed)
{
    if (!TestPostgres::Available()) GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
    TestPostgres server(speciesSchemaOnServer() + TestDatabase::SpeciesRows(3));
    const QString at = QStringLiteral("host=%1\nport=%2\n").arg(TestPostgres::Host()).arg(TestPostgres::Port());
    const struct { QString ini; QString table; QString message; } cases[] = {
        {"dbname=no_such_database\n" + at, "biolife.DB",
         "Alias DBDEMOS: database no_such_database on server " + TestPostgres::Host() + ":" +
             QString::number(TestPostgres::Port()) + " does not exist"},
        {"dbname=" + server.Name() + "\n" + at, "no such table", "Table no such table not found in database"},
        {"dbname=" + server.Name() + "\n" + at + "password=secret\n", "biolife.DB",
         "Alias DBDEMOS holds a password"},
        {"dbname=" + server.Name() + "\nhost=" + TestPostgres::Host() + "\nport=1\n", "biolife.DB",
         "Alias DBDEMOS: cannot connect to database"},
        {"dbname=x\nsslmode=sometimes\n", "biolife.DB", "sslmode of alias DBDEMOS is not one of"},
        {"dbname=x\ntcp_user_timeout=soon\n", "biolife.DB",
         "tcp_user_timeout of alias DBDEMOS is not a number from 0 to 86400000"},
    };
    for (const auto &c : cases)
        for (const bool ahead : {false, true}) {  // as a table alone opens, and as a window's
            SCOPED_TRACE(ahead ? "session started ahead" : "session started at opening");
            server.SetAliases("[DBDEMOS]\ndriver=postgres\n" + c.ini);
            if (ahead) TConnection::OpenAhead("DBDEMOS");
            TComponent owner(nullptr);
            auto *table = new TTable(&owner);
            table->DatabaseName = "DBDEMOS";
            table->TableName = c.table;
            try {
                table->Open();
                ADD_FAILURE() << "opened with " << c.ini.toStdString();
            } catch (const EDBEngineError &e) {
                EXPECT_TRUE(e.Message().startsWith(c.message)) << e.Message().toStdString();
            }
        }
}

// A window's table begins its session on a thread of its own while the window is built: the table
// then reads and writes through it here, and no second session is started.
TEST(ServerSessionAhead, IsTheTablesOwnAndStartedOnce)
{
    if (!TestPostgres::Available()) GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
    TestPostgres server(speciesSchemaOnServer() + TestDatabase::SpeciesRows(3));
    server.SetAliases(QStringLiteral("[DBDEMOS]\ndriver=postgres\nhost=%1\nport=%2\ndbname=%3\n")
                          .arg(TestPostgres::Host()).arg(TestPostgres::Port()).arg(server.Name()));
    TTable::PrepareAhead(QJsonObject{{"Active", true}, {"DatabaseName", "DBDEMOS"}, {"TableName", "biolife.DB"}});
    TConnection::OpenAhead("dbdemos");  // opening already
    TComponent owner(nullptr);
    auto *table = new TTable(&owner);
    table->DatabaseName = "DBDEMOS";
    table->TableName = "biolife.DB";
    table->Open();
    const QString key = table->FieldByName("Species No")->AsString();
    table->Edit();
    table->FieldByName("Common_Name")->SetText("Started ahead");
    table->Post();
    EXPECT_EQ(server.Psql("SELECT \"Common_Name\" FROM \"biolife.DB\" WHERE \"Species No\" = " + key), "Started ahead");
    EXPECT_EQ(server.Psql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                          "application_name = 'shoal'"),
              "1");
}

// The counts the server keeps never make one session's insert or delete wait for another's: each
// statement adds a row of its own (data/row-counts-postgres.sql). Before, every writer changed the one
// row of the table, and waited here for the other's transaction (200 ms, then failed). A build of the
// key index folds the rows into one, and the sum stays right.
TEST_F(ServerTable, WritersOfTwoSessionsNeverWaitForTheCounts)
{
    QFile triggers(SHOAL_SOURCE_DIR "/data/row-counts-postgres.sql");
    ASSERT_TRUE(triggers.open(QIODevice::ReadOnly));
    psql(QString::fromUtf8(triggers.readAll()));
    const QString kept = "SELECT sum(row_count) FROM shoal_row_counts WHERE table_name = 'biolife.DB'";
    {
        OutsideTransaction bulk(*this, "BEGIN; DELETE FROM \"biolife.DB\" WHERE \"Species No\" > 200;");
        table->Insert();
        f("Species No")->SetText("5");
        EXPECT_NO_THROW(table->Post());
        table->First();
        EXPECT_NO_THROW(table->Delete());  // key 5
    }
    {
        OutsideTransaction inserts(*this, "BEGIN; INSERT INTO \"biolife.DB\" (\"Species No\") SELECT g FROM generate_series(1001, 1500) g;");
        table->Last();
        EXPECT_NO_THROW(table->Delete());  // key 400
    }
    EXPECT_EQ(psql(kept), "39");
    EXPECT_GE(psql("SELECT count(*) FROM shoal_row_counts").toInt(), 3);
    table->Close();
    table->Open();
    EXPECT_EQ(table->RecordCount(), 39);
    for (int i = 0; i < 200 && psql("SELECT count(*) FROM shoal_row_counts").toInt() > 1; ++i) QTest::qWait(50);
    EXPECT_EQ(psql("SELECT table_name || ' ' || row_count FROM shoal_row_counts"), "biolife.DB 39");
}

// A login that may read the species but not the row counts the database keeps: the table opens, and
// its rows are counted by counting.
TEST(ServerErrors, RowCountsThatMayNotBeReadAreDoneWithout)
{
    if (!TestPostgres::Available()) GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
    QFile triggers(SHOAL_SOURCE_DIR "/data/row-counts-postgres.sql");
    ASSERT_TRUE(triggers.open(QIODevice::ReadOnly));
    TestPostgres server(speciesSchemaOnServer() + TestDatabase::SpeciesRows(30) + QString::fromUtf8(triggers.readAll()));
    const QString role = server.Name() + QStringLiteral("_reader");
    server.Psql(QStringLiteral("CREATE ROLE %1 LOGIN; GRANT SELECT ON \"biolife.DB\" TO %1").arg(role));
    server.SetAliases(QStringLiteral("[DBDEMOS]\ndriver=postgres\nhost=%1\nport=%2\ndbname=%3\nuser=%4\n")
                          .arg(TestPostgres::Host()).arg(TestPostgres::Port()).arg(server.Name(), role));
    {
        TComponent owner(nullptr);
        auto *table = new TTable(&owner);
        table->DatabaseName = "DBDEMOS";
        table->TableName = "biolife.DB";
        EXPECT_NO_THROW(table->Open());
        EXPECT_EQ(table->RecordCount(), 30);
    }
    server.Psql(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role));
}

TEST(ServerSample, LoadsOnceAndOpensAsOnSQLite)
{
    if (!TestPostgres::Available()) GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
    TestPostgres server;
    const QString conninfo = QStringLiteral("host=%1 port=%2 dbname=%3").arg(TestPostgres::Host()).arg(TestPostgres::Port()).arg(server.Name());
    const auto load = [&] {
        QProcess p;
        p.start("bash", {SHOAL_SOURCE_DIR "/data/load-sample-postgres.sh", conninfo});
        p.waitForFinished(60000);
        return p.exitCode();
    };
    ASSERT_EQ(load(), 0);
    // The same rows as the SQLite sample, pictures byte for byte.
    TestDatabase sqlite(sampleSql());
    const QString summary = "SELECT count(*), count(\"Graphic\"), sum(length(\"Graphic\")), CAST(sum(\"Length_In\") * 1000 AS integer), max(\"Common_Name\") FROM \"biolife.DB\"";
    EXPECT_EQ(server.Psql(summary), sqlite.Sqlite(summary));
    const QString pictures = " FROM \"biolife.DB\" WHERE \"Graphic\" IS NOT NULL ORDER BY \"Species No\"";
    EXPECT_EQ(server.Psql("SELECT upper(encode(\"Graphic\", 'hex'))" + pictures), sqlite.Sqlite("SELECT hex(\"Graphic\")" + pictures));
    EXPECT_NE(load(), 0);  // a second load changes nothing
    EXPECT_EQ(server.Psql("SELECT count(*) FROM \"biolife.DB\""), "30");

    TComponent owner(nullptr);
    auto *table = new TTable(&owner);
    table->DatabaseName = "DBDEMOS";
    table->TableName = "biolife.DB";
    table->Open();
    table->Last();
    EXPECT_EQ(table->RecNo(), 30);
    table->Close();
}

// The server ends our session (a restart, an administrator): the step that meets it says so and keeps
// what was typed; the next step connects again, and the post lands once.
TEST_F(ServerTable, ALostConnectionIsSaidAndTheNextStepConnectsAgain)
{
    const QString endOurSession = "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                  "WHERE application_name = 'shoal' AND datname = current_database()";
    table->Edit();
    f("Common_Name")->SetText("Typed before");
    EXPECT_EQ(psql(endOurSession), "1");
    try {
        table->Post();
        FAIL() << "posted";
    } catch (const EDBEngineError &e) {
        EXPECT_TRUE(e.Message().contains("the connection to the server was lost")) << e.Message().toStdString();
    }
    EXPECT_EQ(table->State(), dsEdit);
    EXPECT_EQ(f("Common_Name")->AsString(), "Typed before");
    table->Post();
    EXPECT_EQ(psql("SELECT \"Common_Name\" FROM \"biolife.DB\" WHERE \"Species No\" = 10"), "Typed before");
    // The same for a move out of the window.
    EXPECT_EQ(psql(endOurSession), "1");
    try {
        table->MoveBy(20);
        FAIL() << "moved";
    } catch (const EDBEngineError &e) {
        EXPECT_TRUE(e.Message().contains("the connection to the server was lost")) << e.Message().toStdString();
    }
    EXPECT_EQ(where(), "recno=1 key=10");
    EXPECT_EQ(table->MoveBy(20), 20);
    EXPECT_EQ(where(), "recno=21 key=210");
}
