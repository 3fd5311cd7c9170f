// The connection: SQLite's code on every failure, messages that say what is wrong with a file, the
// short read wait and the alias's wait for writes, and data_version.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>

#include "Connection.h"
#include "DataSource.h"
#include "Exception.h"
#include "Fields.h"
#include "Table.h"
#include "TestDatabase.h"

namespace {
// Drives a TConnection on a scratch SQLite file while a separate sqlite3 process holds locks,
// commits or has its file renamed over the open one, and checks the error code and text that
// result. Errors become one string through failure(), so code and message are compared together,
// and busyTimeout() reads the lock wait back to see that it returns to ReadWaitMs however a write
// ends. The lock tests depend on scopes: a LockHolder has its lock before the next statement runs
// and has released it when its block closes.
QString speciesDb(int rows) { return TestDatabase::SpeciesSchema() + TestDatabase::SpeciesRows(rows); }

// Another program (the sqlite3 command) holding a lock on a file for as long as the object lives.
class LockHolder
{
public:
    // The shell runs its input in order, so the word 'held' in its output means that the locking
    // statements before it have been run. Returning sooner would let the test race the other
    // process for the lock.
    LockHolder(const QString &file, const QString &sql)
    {
        process_.start("sqlite3", {file});
        EXPECT_TRUE(process_.waitForStarted());
        process_.write((sql + "\nSELECT 'held';\n").toUtf8());
        while (!output_.contains("held") && process_.waitForReadyRead(10000)) output_ += process_.readAll();
        // EXPECT rather than ASSERT, because the fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(output_.contains("held")) << output_.toStdString() << process_.readAllStandardError().toStdString();
    }
    // Ends the transaction, then closes the input so that the shell exits. Waiting for that exit
    // guarantees the lock is gone before the statement after the holder's block.
    ~LockHolder()
    {
        process_.write("ROLLBACK;\n");
        process_.closeWriteChannel();
        process_.waitForFinished();
    }

private:
    QProcess process_;
    // Gathered over several reads, since the answer may arrive in pieces and may follow other
    // output, such as the count that the reader's SELECT prints.
    QByteArray output_;
};

// The error raised by f, as "<extended code> <message>"; "none" when nothing was raised.
template <typename F>
QString failure(F &&f)
{
    // Other exception types pass through and fail the test instead of being turned into text.
    try {
        f();
    } catch (const EDBEngineError &e) {
        return QString::number(e.ErrorCode()) + " " + e.Message();
    }
    return "none";
}

// How long the connection's statements now wait for another program's lock.
int busyTimeout(TConnection &connection) { return connection.Run([&] { return connection.Dialect().LockWaitMs(); }); }

// SQLite's data_version of the connection: it changes when another connection commits to the file.
qint64 dataVersion(TConnection &c)
{
    // The text given to Exec becomes the start of the error: under a lock the message reads
    // "Database <path> cannot be read: the database is locked...".
    return c.Run([&] {
        QSqlQuery q = c.Prepare("PRAGMA data_version");
        c.Exec(q, "Database " + c.Alias().database + " cannot be read");
        const qint64 version = q.next() ? q.value(0).toLongLong() : -1;
        // Resets the statement so that it does not stay active and keep a read lock on the file;
        // the data_version test then has another program write with no wait.
        q.finish();
        return version;
    });
}
}

// Covers the three ways a statement can fail: while being prepared, when run directly, and when
// run after binding. The extended codes tell a duplicate key from a missing value, which the plain
// constraint code does not.
TEST(ConnectionErrors, CarrySqlitesExtendedCode)
{
    TestDatabase db(speciesDb(2));
    auto c = TConnection::ForAlias("DBDEMOS");
    c->Run([&] {
        // SQLite looks up the table while compiling, so the error comes from Prepare, which is
        // given no text of its own to put before SQLite's message.
        EXPECT_EQ(failure([&] { c->Prepare("SELECT * FROM \"nosuch.DB\""); }),
                  QString::number(SQLITE_ERROR) + " no such table: nosuch.DB");
        EXPECT_EQ(failure([&] {
                      c->ExecDirect("INSERT INTO \"biolife.DB\" (\"Species No\") VALUES (10)", "Cannot insert the record");
                  }),
                  QString::number(SQLITE_CONSTRAINT_PRIMARYKEY) +
                      " Cannot insert the record: UNIQUE constraint failed: biolife.DB.Species No");
        QSqlQuery update = c->Prepare("UPDATE \"biolife.DB\" SET \"Species No\" = ? WHERE \"Species No\" = 10");
        // An invalid QVariant is bound as NULL, which the key column refuses.
        update.addBindValue(QVariant());
        EXPECT_EQ(failure([&] { c->Exec(update, "Cannot post the record"); }),
                  QString::number(SQLITE_CONSTRAINT_NOTNULL) +
                      " Cannot post the record: NOT NULL constraint failed: biolife.DB.Species No");
    });
    // Counted by a separate process: neither the refused insert nor the refused update changed the
    // number of rows.
    EXPECT_EQ(db.Sqlite("SELECT count(*) FROM \"biolife.DB\""), "2");
}

TEST(ConnectionErrors, AFileLockedAtOpenIsReportedAsLockedNotForeign)
{
    TestDatabase db(speciesDb(2));
    {
        // With a rollback journal an exclusive lock stops readers too, so the connection cannot
        // even read the file's header to tell whether it is a database.
        LockHolder holder(db.Path(), "BEGIN EXCLUSIVE;");
        EXPECT_EQ(failure([] { TConnection::ForAlias("DBDEMOS"); }),
                  QString::number(SQLITE_BUSY) + " Database " + db.Path() +
                      " of alias DBDEMOS is locked by another program: try again when it has finished.");
    }
    // The same call succeeds once the holder is gone, so the failed attempt must leave nothing
    // behind that blocks a later one.
    EXPECT_EQ(failure([] { TConnection::ForAlias("DBDEMOS"); }), "none");
}

// Contrasts two journal modes in one read-only folder: the write-ahead log fails when opening, the
// rollback journal only at the first write.
TEST(ConnectionErrors, AReadOnlyFolderIsExplained)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes in read-only folders";
    TestDatabase db(speciesDb(1));
    const QString folder = db.Folder() + "/readonly";
    ASSERT_TRUE(QDir().mkdir(folder));
    // The journal mode is stored in the database file, so a later connection finds it in
    // write-ahead-log mode without asking for it.
    RunSqlite(folder + "/wal.sqlite", speciesDb(1) + "PRAGMA journal_mode=WAL;");
    ASSERT_FALSE(QFile::exists(folder + "/wal.sqlite-wal"));  // the last connection to close removes them
    RunSqlite(folder + "/journal.sqlite", speciesDb(1));
    // Execute permission is kept because files in the folder cannot be reached by name without it;
    // only creating new files is prevented.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);

    // In write-ahead-log mode even reading needs the files beside the database.
    db.SetAliases("[DBDEMOS]\ndatabase=readonly/wal.sqlite\n");
    EXPECT_EQ(failure([] { TConnection::ForAlias("DBDEMOS"); }),
              QString::number(SQLITE_READONLY_DIRECTORY) + " Database " + folder +
                  "/wal.sqlite of alias DBDEMOS cannot be opened: its folder " + folder +
                  " is read-only, and a database in write-ahead-log mode needs to create its -wal and -shm files "
                  "beside it.");
    // With a rollback journal it opens, and a write says why it cannot be made.
    db.SetAliases("[DBDEMOS]\ndatabase=readonly/journal.sqlite\n");
    // Opening and writing are both inside failure(), and the expected text starts with the write's
    // own "Cannot post the record", which shows that the open went through.
    EXPECT_EQ(failure([] {
                  auto c = TConnection::ForAlias("DBDEMOS");
                  c->Run([&] { c->ExecDirect("UPDATE \"biolife.DB\" SET \"Category\" = 'x'", "Cannot post the record"); });
              }),
              QString::number(SQLITE_READONLY_DIRECTORY) + " Cannot post the record: the folder " + folder +
                  " of database " + folder + "/journal.sqlite is read-only, and a write needs to create its journal "
                  "file beside it.");
    // Without write permission the files inside could not be deleted when the fixture's folder is
    // cleaned up.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(ConnectionErrors, AFileReplacedWhileOpenIsExplainedOnEveryWrite)
{
    TestDatabase db(speciesDb(2));
    auto c = TConnection::ForAlias("DBDEMOS");
    // Another program writes a new file and renames it over ours.
    const QString replacement = db.Folder() + "/new.sqlite";
    // Built in the same folder, since rename works only within one file system.
    RunSqlite(replacement, speciesDb(3));
    // The path now leads to the new file, while the connection still has the old one open, which
    // no longer has a name.
    ASSERT_EQ(std::rename(replacement.toLocal8Bit().constData(), db.Path().toLocal8Bit().constData()), 0);

    const QString replaced = QString::number(SQLITE_READONLY_DBMOVED) + " Cannot post the record: database file " +
                             db.Path() + " was replaced by another program while it was open: close Shoal and start "
                                         "it again to open the new file.";
    c->Run([&] {
        QSqlQuery update = c->Prepare("UPDATE \"biolife.DB\" SET \"Category\" = 'x'");
        EXPECT_EQ(failure([&] { c->Exec(update, "Cannot post the record"); }), replaced);
        EXPECT_EQ(failure([&] { c->Exec(update, "Cannot post the record"); }), replaced);  // not only once
        // Takes the other route to a write, an explicit transaction with a direct statement;
        // whichever of the two calls raises, the message must be the same.
        EXPECT_EQ(failure([&] {
                      c->BeginWrite("Cannot post the record");
                      c->ExecDirect("UPDATE \"biolife.DB\" SET \"Category\" = 'x'", "Cannot post the record");
                  }),
                  replaced);
        // Clears a transaction that BeginWrite may have left open, and does no harm if there is
        // none.
        c->Rollback();
    });
    // The shell opens the file by its path and so looks at the replacement, which must be
    // untouched.
    EXPECT_EQ(db.Sqlite("SELECT count(*) FROM \"biolife.DB\" WHERE \"Category\" = 'x'"), "0");
}

// Follows the wait through a whole write: ReadWaitMs before it, the alias's 1234 between
// BeginWrite and its end, and ReadWaitMs again after a commit, a rollback or a commit with nothing
// open.
TEST(ConnectionLocks, ReadsWaitBrieflyAndWritesTheAliasTimeout)
{
    TestDatabase db(speciesDb(2));
    db.SetAliases("[DBDEMOS]\ndatabase=dbdemos.sqlite\nbusy_timeout=1234\n");
    auto c = TConnection::ForAlias("DBDEMOS");
    EXPECT_EQ(busyTimeout(*c), TConnection::ReadWaitMs);
    const QString update = "UPDATE \"biolife.DB\" SET \"Category\" = '%1' WHERE \"Species No\" = 10";

    c->Run([&] {
        c->BeginWrite("Cannot post the record");
        // busyTimeout() calls Run from inside a Run, so Run has to allow nesting on the same
        // connection.
        EXPECT_EQ(busyTimeout(*c), 1234);
        c->ExecDirect(update.arg("committed"), "Cannot post the record");
        c->Commit("Cannot post the record");
    });
    EXPECT_EQ(busyTimeout(*c), TConnection::ReadWaitMs);
    EXPECT_EQ(db.Sqlite("SELECT \"Category\" FROM \"biolife.DB\" WHERE \"Species No\" = 10"), "committed");

    c->Run([&] {
        c->BeginWrite("Cannot post the record");
        c->ExecDirect(update.arg("rolled back"), "Cannot post the record");
        c->Rollback();
    });
    EXPECT_EQ(busyTimeout(*c), TConnection::ReadWaitMs);
    // Still the value of the first write, so the rollback undid the second update.
    EXPECT_EQ(db.Sqlite("SELECT \"Category\" FROM \"biolife.DB\" WHERE \"Species No\" = 10"), "committed");

    EXPECT_NO_THROW(c->Run([&] { c->Rollback(); }));  // no write open
    EXPECT_EQ(failure([&] { c->Run([&] { c->Commit("Cannot post the record"); }); }),
              QString::number(SQLITE_ERROR) + " Cannot post the record: cannot commit - no transaction is active");
    EXPECT_EQ(busyTimeout(*c), TConnection::ReadWaitMs);
}

TEST(ConnectionLocks, AWriteThatCannotGetTheLockFailsAndRestoresTheReadWait)
{
    TestDatabase db(speciesDb(2));
    // With a wait of 0 the lock errors come at once and the test does not sit out a timeout.
    db.SetAliases("[DBDEMOS]\ndatabase=dbdemos.sqlite\nbusy_timeout=0\n");
    auto c = TConnection::ForAlias("DBDEMOS");
    const QString locked = QString::number(SQLITE_BUSY) +
                           " Cannot post the record: the database is locked by another program. Try again in a moment.";
    {
        // An immediate transaction reserves the right to write but lets others read, so it is
        // BeginWrite that is refused, before any update runs.
        LockHolder writer(db.Path(), "BEGIN IMMEDIATE;");
        EXPECT_EQ(failure([&] { c->Run([&] { c->BeginWrite("Cannot post the record"); }); }), locked);
        // No Commit or Rollback follows a failed BeginWrite, so BeginWrite itself has to put the
        // short wait back.
        EXPECT_EQ(busyTimeout(*c), TConnection::ReadWaitMs);
    }
    {
        // A reader keeps the write from committing; the write stays open until it is rolled back.
        LockHolder reader(db.Path(), "BEGIN; SELECT count(*) FROM \"biolife.DB\";");
        c->Run([&] {
            c->BeginWrite("Cannot post the record");
            c->ExecDirect("UPDATE \"biolife.DB\" SET \"Category\" = 'held'", "Cannot post the record");
            // The update was accepted beside the reader; only the commit needs the file to itself.
            EXPECT_EQ(failure([&] { c->Commit("Cannot post the record"); }), locked);
            // The wait is short again although the transaction is still open until the rollback
            // below.
            EXPECT_EQ(busyTimeout(*c), TConnection::ReadWaitMs);
            c->Rollback();
        });
    }
    EXPECT_EQ(db.Sqlite("SELECT count(*) FROM \"biolife.DB\" WHERE \"Category\" = 'held'"), "0");
    c->Run([&] {
        c->BeginWrite("Cannot post the record");  // nothing of the failed write is left open
        c->Commit("Cannot post the record");
    });
}

TEST(ConnectionLocks, AReadAgainstAnotherProgramsLockFailsSayingSo)
{
    TestDatabase db(speciesDb(100));
    TComponent owner(nullptr);
    auto *table = new TTable(&owner);
    table->DatabaseName = "DBDEMOS";
    table->TableName = "biolife.DB";
    auto *source = new TDataSource(&owner);
    source->SetDataSet(table);
    TDataLink link;
    // A window of 10 rows over a table of 100, so that Last() has to go back to the file and meets
    // the lock.
    link.SetBufferCount(10);
    link.SetDataSource(source);
    table->Open();
    auto c = TConnection::ForAlias("DBDEMOS");
    {
        LockHolder holder(db.Path(), "BEGIN EXCLUSIVE;");
        const QString busy = "the database is locked: another program is writing to it. Try again in a moment.";
        try {
            table->Last();
            ADD_FAILURE() << "read through an exclusive lock";
        } catch (const EDBEngineError &e) {
            EXPECT_EQ(e.ErrorCode(), SQLITE_BUSY);
            // Only the end is compared, which leaves the beginning of the message free.
            EXPECT_TRUE(e.Message().endsWith(": " + busy)) << e.Message().toStdString();
        }
        // The failed move must leave the table usable: still browsing, still on the first record.
        EXPECT_EQ(table->State(), dsBrowse);
        EXPECT_EQ(table->RecNo(), 1);
        EXPECT_EQ(failure([&] { dataVersion(*c); }),
                  QString::number(SQLITE_BUSY) + " Database " + db.Path() + " cannot be read: " + busy);
        EXPECT_EQ(busyTimeout(*c), TConnection::ReadWaitMs);
    }
    // The same open table reaches row 100 once the lock is released, with no need to reopen it.
    table->Last();
    EXPECT_EQ(table->RecNo(), 100);
}

TEST(ConnectionLocks, DataVersionChangesWhenAnotherProgramCommits)
{
    TestDatabase db(speciesDb(2));
    auto c = TConnection::ForAlias("DBDEMOS");
    const qint64 before = dataVersion(*c);
    EXPECT_EQ(dataVersion(*c), before);
    c->Run([&] {
        c->BeginWrite("Cannot post the record");
        c->ExecDirect("UPDATE \"biolife.DB\" SET \"Category\" = 'ours'", "Cannot post the record");
        c->Commit("Cannot post the record");
    });
    EXPECT_EQ(dataVersion(*c), before);  // our own commits leave it
    // Another program writes without waiting: reading the version left no lock behind.
    EXPECT_NO_THROW(db.Sqlite(".timeout 0\nUPDATE \"biolife.DB\" SET \"Category\" = 'theirs';"));
    // Only a difference is checked, since data_version has meaning only when compared with an
    // earlier value from the same connection.
    EXPECT_NE(dataVersion(*c), before);
}
