// The private PostgreSQL server that CTest starts for these tests: TestPostgres gives each test a
// database of its own on it, psql reports failures, and Qt's driver reaches it through the socket.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <stdexcept>

#include "TestPostgres.h"

namespace {
// The statement ends in its own semicolon, so a test can append INSERTs and pass the whole as one
// script. The primary key is what makes the repeated 10 fail further down.
const QString biolife = QStringLiteral(
    R"sql(CREATE TABLE "biolife.DB" ("Species No" double precision PRIMARY KEY, "Category" varchar(15));)sql");

const char *const noServer = "SHOAL_TEST_PG_HOST is not set: run through ctest, which starts the server";

// Reads SHOAL_ALIASES afresh on each call, so the answer follows whichever alias file is current
// at that moment. A file that cannot be opened gives a marker text that matches none of the
// expected contents.
QString aliasFile()
{
    QFile f(qEnvironmentVariable("SHOAL_ALIASES"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<no alias file>");
}

// The databases on the server that this process made and has not dropped.
QString databasesOfThisProcess()
{
    // The process id in the name keeps out databases of other test processes on the same server.
    // The names are sorted so that two calls compare as plain strings; with no match string_agg
    // gives NULL, which psql prints as nothing.
    return RunPsql(QStringLiteral("postgres"),
                   QStringLiteral("SELECT string_agg(datname, ',' ORDER BY datname) FROM pg_database "
                                  "WHERE starts_with(datname, 'shoal_test_%1_');")
                       .arg(QCoreApplication::applicationPid()));
}
}

TEST(PostgresServer, EachTestPostgresIsADatabaseOfItsOwnAndIsDroppedWithIt)
{
    if (!TestPostgres::Available()) GTEST_SKIP() << noServer;
    // The baseline is compared at the end instead of expecting an empty list, so a database this
    // process already had does not fail the test.
    const QString before = databasesOfThisProcess();
    const QByteArray aliasesBefore = qgetenv("SHOAL_ALIASES");
    QString first;
    {
        TestPostgres a(biolife);
        first = a.Name();
        a.Psql(R"sql(INSERT INTO "biolife.DB" VALUES (90020, 'Triggerfish');)sql");
        EXPECT_EQ(a.Psql(R"sql(SELECT "Species No", "Category" FROM "biolife.DB";)sql"), "90020|Triggerfish");
        EXPECT_EQ(aliasFile(), QStringLiteral("[DBDEMOS]\ndriver=postgres\nhost=%1\nport=%2\ndbname=%3\n")
                                   .arg(TestPostgres::Host()).arg(TestPostgres::Port()).arg(a.Name()));
        {
            // Lives inside a's scope and goes first: the aliases must name b while it exists and a
            // again afterwards.
            TestPostgres b;
            EXPECT_NE(b.Name(), a.Name());
            // to_regclass gives NULL for a table that does not exist, where a plain SELECT from it
            // would raise an error.
            EXPECT_EQ(b.Psql(R"sql(SELECT to_regclass('"biolife.DB"') IS NULL;)sql"), "t") << "a's table is in b";
            EXPECT_TRUE(aliasFile().contains("dbname=" + b.Name())) << aliasFile().toStdString();
        }
        EXPECT_TRUE(aliasFile().contains("dbname=" + a.Name())) << aliasFile().toStdString();
    }
    EXPECT_EQ(qgetenv("SHOAL_ALIASES"), aliasesBefore);
    EXPECT_EQ(databasesOfThisProcess(), before) << first.toStdString() << " was not dropped";
}

TEST(PostgresServer, AFailedStatementThrowsPsqlsMessageAndStopsTheScript)
{
    if (!TestPostgres::Available()) GTEST_SKIP() << noServer;
    TestPostgres pg(biolife + R"sql(INSERT INTO "biolife.DB" VALUES (10, 'Shark');)sql");
    try {
        // Key 20 goes in, the second 10 fails, and 30 must never be reached. The rows read
        // afterwards are 10 and 20, so the statement before the failure stays committed.
        pg.Psql(R"sql(INSERT INTO "biolife.DB" VALUES (20, 'Ray');
                      INSERT INTO "biolife.DB" VALUES (10, 'Again');
                      INSERT INTO "biolife.DB" VALUES (30, 'Eel');)sql");
        FAIL() << "a duplicate key did not throw";
    } catch (const std::runtime_error &e) {
        EXPECT_TRUE(QString(e.what()).contains("duplicate key value violates unique constraint")) << e.what();
    }
    EXPECT_EQ(pg.Psql(R"sql(SELECT "Species No" FROM "biolife.DB" ORDER BY 1;)sql"), "10\n20");

    // A constructor whose SQL fails leaves no database behind.
    const QString before = databasesOfThisProcess();
    // A constructor that throws gets no destructor call, so the database has to be dropped on the
    // constructor's own way out.
    EXPECT_THROW(TestPostgres(QStringLiteral("CREATE TABLE t (a no_such_type);")), std::runtime_error);
    EXPECT_EQ(databasesOfThisProcess(), before);
}

TEST(PostgresServer, QtsDriverReachesTheDatabaseThroughTheSocket)
{
    if (!TestPostgres::Available()) GTEST_SKIP() << noServer;
    ASSERT_TRUE(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) << QSqlDatabase::drivers().join(' ').toStdString();
    TestPostgres pg(biolife + R"sql(INSERT INTO "biolife.DB" VALUES (90020, 'Triggerfish');)sql");
    const QString name = QStringLiteral("PostgresServerTest");
    {
        // The block ends the queries and this handle before removeDatabase, which Qt requires: a
        // connection still in use there draws a warning and leaves its queries invalid.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(TestPostgres::Host());
        db.setPort(TestPostgres::Port());
        db.setDatabaseName(pg.Name());
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();

        QSqlQuery read(R"sql(SELECT "Species No", "Category" FROM "biolife.DB")sql", db);
        ASSERT_TRUE(read.next()) << read.lastError().text().toStdString();
        EXPECT_EQ(read.value(0).toDouble(), 90020.0);
        EXPECT_EQ(read.value(1).toString(), "Triggerfish");
        EXPECT_FALSE(read.next());

        QSqlQuery write(db);
        ASSERT_TRUE(write.prepare(R"sql(INSERT INTO "biolife.DB" VALUES (?, ?))sql"));
        // 0.1 has no exact binary form, so a value rounded on the way would be stored as a
        // neighbouring double and the equality below would find no row.
        write.addBindValue(0.1);
        write.addBindValue(QStringLiteral("Ray"));
        ASSERT_TRUE(write.exec()) << write.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(name);
    // The bound double arrived exactly.
    EXPECT_EQ(pg.Psql(R"sql(SELECT "Category" FROM "biolife.DB" WHERE "Species No" = 0.1::float8;)sql"), "Ray");
}
