// The key index against walking the table: a cursor that has built its index answers every jump,
// record number and count as a cursor without one does, on both engines, across the index's marks,
// after our own inserts, deletes and key changes, and after another program's change.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include "Connection.h"
#include "SpeciesTable.h"
#include "TableCursor.h"

namespace {
constexpr int Rows = 9000;  // marks at 0, 4096 and 8192, and a short last stretch

QStringList keys(const TCursorRows &rows)
{
    QStringList out;
    for (const TCursorRow &r : rows) out << r.key.front().toString();
    return out;
}

class KeyIndexTest : public ::testing::TestWithParam<Engine>
{
protected:
    KeyIndexTest() : store(TestDatabase::SpeciesRows(Rows), QString(), GetParam()) {}

    void SetUp() override
    {
        if (store.skipped()) GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
        if (store.server) {  // the fixture's rows reach the statistics when its session has ended
            for (int i = 0; i < 100 && store.Sql(counterSql).toLongLong() < Rows; ++i) QTest::qWait(50);
            counterAtStart = store.Sql(counterSql).toLongLong();
        }
        connection = TConnection::ForAlias("DBDEMOS");
        plain = std::make_unique<TTableCursor>(connection, "biolife.DB");
        openIndexed();
    }
    void TearDown() override
    {
        indexed.reset();
        plain.reset();
        connection.reset();
    }

    void openIndexed()
    {
        indexed = std::make_unique<TTableCursor>(connection, "biolife.DB");
        indexed->CountReady = [this] { ++ready; };
        buildIndex();
    }
    // Asks for a count without waiting, and waits for it to be told and then for the index to come in.
    void buildIndex()
    {
        ready = 0;
        // -1, unless the thread of the count was quicker than this call's return
        const qint64 first = indexed->CountInBackground();
        EXPECT_TRUE(first == -1 || first == plain->RecordCount()) << first;
        EXPECT_TRUE(QTest::qWaitFor([&] { return ready > 0; }, 20000)) << "the count was never told";
        EXPECT_TRUE(QTest::qWaitFor([&] { return indexed->Indexed(); }, 20000)) << "no index was built";
        EXPECT_GE(indexed->CountInBackground(), 0);
    }

    // Every question asked of both cursors; the first difference, or empty.
    QString differences()
    {
        const qint64 count = plain->RecordCount();
        if (indexed->RecordCount() != count)
            return QStringLiteral("count %1, walked %2").arg(indexed->RecordCount()).arg(count);
        for (qint64 offset : {0, 1, 4095, 4096, 4097, 8191, 8192, 8193, 8997, 8999, 9000, 9002, 9010}) {
            const auto mine = keys(indexed->At(offset, 3)), walked = keys(plain->At(offset, 3));
            if (mine != walked)
                return QStringLiteral("At(%1): %2, walked %3").arg(offset).arg(mine.join(','), walked.join(','));
            const TCursorRows at = plain->At(offset, 1);
            if (!at.empty() && indexed->CountBefore(at.front().key) != offset)
                return QStringLiteral("CountBefore(%1) = %2, not %3")
                    .arg(at.front().key.front().toString()).arg(indexed->CountBefore(at.front().key)).arg(offset);
        }
        for (double key : {-1.0, 5.0, 45.0, 40965.0, 81925.0, 89995.0, 1e9}) {  // between rows and beyond both ends
            const qint64 mine = indexed->CountBefore({key}), walked = plain->CountBefore({key});
            if (mine != walked) return QStringLiteral("CountBefore(%1) = %2, walked %3").arg(key).arg(mine).arg(walked);
        }
        for (qint64 skip : {0, 1, 4500, 8995, 9000}) {
            const auto mine = keys(indexed->Last(5, skip)), walked = keys(plain->Last(5, skip));
            if (mine != walked)
                return QStringLiteral("Last(5, %1): %2, walked %3").arg(skip).arg(mine.join(','), walked.join(','));
        }
        return {};
    }

    std::vector<QVariant> rowOf(double key)
    {
        TCursorRows rows = plain->From({key}, 1);
        return rows.empty() ? std::vector<QVariant>() : rows.front().values;
    }
    // Waits until the server's write counter, which the change check reads, shows our own writes.
    void waitForOwnWritesToShow(int writes)
    {
        if (!store.server) return;
        for (int i = 0; i < 100 && store.Sql(counterSql).toLongLong() < counterAtStart + writes; ++i) QTest::qWait(50);
        EXPECT_EQ(store.Sql(counterSql).toLongLong(), counterAtStart + writes);
    }

    SpeciesStore store;
    std::shared_ptr<TConnection> connection;
    std::unique_ptr<TTableCursor> plain, indexed;
    int ready = 0;
    const QString counterSql = "SELECT COALESCE(sum(n_tup_ins + n_tup_upd + n_tup_del), 0) FROM pg_stat_user_tables"
                               " WHERE relname = 'biolife.DB'";
    qint64 counterAtStart = 0;
};
}

TEST_P(KeyIndexTest, AnswersAsAWalkDoes)
{
    EXPECT_EQ(differences(), QString());
    EXPECT_EQ(indexed->RecordCount(), Rows);
}

TEST_P(KeyIndexTest, OwnWritesKeepItRightAndAreNotOutsideChanges)
{
    ASSERT_FALSE(indexed->Changed());
    const int columns = indexed->FieldDefs().Count();
    const std::vector<bool> all(columns, true);
    int writes = 0;
    for (double key : {5.0, 40965.0, 1e6, 81925.0}) {  // before the first mark, inside, after the last, just before one
        std::vector<QVariant> values = rowOf(10);
        values[0] = key;
        indexed->Insert(values, all);
        ++writes;
        ASSERT_EQ(differences(), QString()) << "after inserting " << key;
    }
    for (double key : {20.0, 40960.0, 40970.0}) {  // a row, the row at a mark, the row after it
        indexed->Delete({key}, rowOf(key));
        ++writes;
        ASSERT_EQ(differences(), QString()) << "after deleting " << key;
    }
    std::vector<bool> keyOnly(columns, false);
    keyOnly[0] = true;
    const std::vector<QVariant> before = rowOf(30);
    std::vector<QVariant> moved = before;
    moved[0] = 85000.5;  // the key moves over a mark
    indexed->Update({30.0}, before, moved, keyOnly);
    ++writes;
    EXPECT_EQ(differences(), QString()) << "after moving key 30";
    EXPECT_EQ(indexed->RecordCount(), Rows + 4 - 3);

    waitForOwnWritesToShow(writes);
    EXPECT_FALSE(indexed->Changed()) << "our own writes were taken for another program's";
}

// A write while the index is being built: the build that may not have seen it is let go, and the
// one that follows counts it.
TEST_P(KeyIndexTest, AWriteWhileItIsBuiltIsCounted)
{
    indexed = std::make_unique<TTableCursor>(connection, "biolife.DB");
    indexed->CountInBackground();  // the build starts
    std::vector<QVariant> values = rowOf(10);
    values[0] = 45.0;
    indexed->Insert(values, std::vector<bool>(values.size(), true));
    indexed->Delete({8990.0 * 10}, rowOf(89900));
    EXPECT_TRUE(QTest::qWaitFor([&] { return indexed->CountInBackground() >= 0 && indexed->Indexed(); }, 20000));
    EXPECT_EQ(indexed->RecordCount(), Rows);
    EXPECT_EQ(differences(), QString());
}

// Jumps while the index is being built (before its first mark, from the marks walked so far, and once
// it is done), from the start and back from the end, answer as a walk does.
TEST_P(KeyIndexTest, JumpsWhileItIsBuiltAnswerAsAWalkDoes)
{
    indexed = std::make_unique<TTableCursor>(connection, "biolife.DB");
    indexed->CountInBackground();  // the build starts
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < 300) {
        for (qint64 offset : {1, 4095, 4100, 8191, 8192, 8500, 8999}) {
            ASSERT_EQ(keys(indexed->At(offset, 3)), keys(plain->At(offset, 3))) << "At(" << offset << ") after "
                                                                               << since.elapsed() << " ms";
        }
        for (qint64 skip : {1, 500, 4500, 8000}) {
            ASSERT_EQ(keys(indexed->Last(5, skip)), keys(plain->Last(5, skip))) << "Last(5, " << skip << ") after "
                                                                               << since.elapsed() << " ms";
        }
        QThread::msleep(1);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return indexed->Indexed(); }, 20000));
    EXPECT_EQ(differences(), QString());
}

TEST_P(KeyIndexTest, AnotherProgramsChangeDropsItAndItIsBuiltAgain)
{
    ASSERT_FALSE(indexed->Changed());
    store.Outside("DELETE FROM \"biolife.DB\" WHERE \"Species No\" IN (10, 40970, 50000);"
                  "INSERT INTO \"biolife.DB\" (\"Species No\") VALUES (7), (40965.5)");
    EXPECT_TRUE(QTest::qWaitFor([&] { return indexed->Changed(); }, 15000));
    EXPECT_EQ(differences(), QString()) << "after the change, before the index is built again";
    buildIndex();
    EXPECT_EQ(differences(), QString()) << "with the index built again";
    EXPECT_EQ(indexed->RecordCount(), Rows - 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, KeyIndexTest, BothEngines(),
                         [](const auto &info) { return std::string(engineName(info.param)); });

// Where the database keeps the row counts (the sample's triggers), the count told is the kept one, kept
// right through another program's inserts and deletes; a kept count that is off (its triggers bypassed)
// is put right by the walk of the keys, and the dataset hears of it again, also when a call took the
// index in before the builder's words arrived.
TEST(KeyIndex, TheKeptCountIsToldAndCheckedByTheWalk)
{
    for (Engine engine : {Engine::SQLite, Engine::PostgreSQL}) {
        SCOPED_TRACE(engineName(engine));
        SpeciesStore store(TestDatabase::SpeciesRows(Rows), QString(), engine);
        if (store.skipped()) continue;
        QFile triggers(QStringLiteral(SHOAL_SOURCE_DIR "/data/%1.sql")
                           .arg(store.server ? "row-counts-postgres" : "row-counts"));
        ASSERT_TRUE(triggers.open(QIODevice::ReadOnly));
        store.Sql(QString::fromUtf8(triggers.readAll()));  // no row changes: nothing for the change check to wait for
        store.Outside("INSERT INTO \"biolife.DB\" (\"Species No\") VALUES (1), (2), (3);"
                      "DELETE FROM \"biolife.DB\" WHERE \"Species No\" IN (10, 20)");
        ASSERT_EQ(store.Sql("SELECT sum(row_count) FROM shoal_row_counts WHERE table_name = 'biolife.DB'"),
                  QString::number(Rows + 1));

        auto connection = TConnection::ForAlias("DBDEMOS");
        struct Case
        {
            const char *name;
            const char *tamper;  // what makes the kept count wrong, or nothing
            qint64 firstTold;
            bool takenFirst;  // the index taken in before any event (the builder's words) is handled
        } cases[] = {
            {"kept right", "", Rows + 1, false},
            {"kept wrong", "DELETE FROM shoal_row_counts; INSERT INTO shoal_row_counts VALUES ('biolife.DB', 5)", 5, false},
            {"kept wrong, index taken first", "", 5, true},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            if (*c.tamper) store.Sql(c.tamper);
            TTableCursor cursor(connection, "biolife.DB");
            std::vector<std::pair<bool, qint64>> told;  // whether the walk was in yet, and the count
            cursor.CountReady = [&] {
                const qint64 count = cursor.CountInBackground();
                told.emplace_back(cursor.Indexed(), count);
            };
            cursor.CountInBackground();
            if (c.takenFirst) {
                QElapsedTimer waited;
                waited.start();
                while (!cursor.Indexed() && waited.elapsed() < 20000) QThread::msleep(5);
            }
            EXPECT_TRUE(QTest::qWaitFor([&] { return cursor.Indexed(); }, 20000));
            QCoreApplication::processEvents();
            ASSERT_FALSE(told.empty());
            for (const auto &[walked, count] : told) {
                if (!walked) {  // the kept count, or already the walk's when its correction came first
                    EXPECT_TRUE(count == c.firstTold || count == Rows + 1) << count << " told before the walk";
                }
            }
            // The last told is right; whether the walk had come in by then depends on when the events ran.
            EXPECT_EQ(told.back().second, Rows + 1);
            EXPECT_EQ(cursor.RecordCount(), Rows + 1);
        }
    }
}

// A key that is not a number cannot be ordered here: our own write drops the index and builds it again,
// and every answer stays right meanwhile.
TEST(KeyIndex, KeysOfText)
{
    for (Engine engine : {Engine::SQLite, Engine::PostgreSQL}) {
        QString rows = "CREATE TABLE \"words\" (\"w\" varchar(20) NOT NULL PRIMARY KEY, \"n\" integer);\n";
        for (int i = 0; i < 5000; ++i) rows += QStringLiteral("INSERT INTO \"words\" VALUES ('w%1', %1);\n").arg(i, 5, 10, QChar('0'));
        SpeciesStore store(rows, QString(), engine);
        if (store.skipped()) continue;
        auto connection = TConnection::ForAlias("DBDEMOS");
        TTableCursor plain(connection, "words"), indexed(connection, "words");
        int ready = 0;
        indexed.CountReady = [&] { ++ready; };
        indexed.CountInBackground();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ready > 0 && indexed.Indexed(); }, 20000)) << engineName(engine);
        indexed.Insert({QString("w00100a"), 1}, {true, true});
        for (const char *key : {"w00000", "w00100a", "w04096", "w04999", "x"})
            EXPECT_EQ(indexed.CountBefore({QString(key)}), plain.CountBefore({QString(key)})) << engineName(engine) << " " << key;
        EXPECT_EQ(keys(indexed.At(4096, 2)), keys(plain.At(4096, 2))) << engineName(engine);
        EXPECT_EQ(indexed.RecordCount(), 5001);
    }
}
