#pragma once
// What differs between the two engines, in one place: how a session opens, waits, is interrupted and
// reports a failure, how a write begins, and the SQL each engine speaks where they differ (the catalog
// query, the null-safe comparison, the change counter, a text search). Everything else asks these
// and never which engine it is on, as Qt SQL keeps each engine's dialect in its driver.
//
// A dialect belongs to one connection. Its session functions run on the connection's thread, but for
// Interrupt, which any thread may call.
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "Aliases.h"
#include "Exception.h"
#include "FieldDefs.h"

class TConnection;

class TDialect
{
public:
    // The dialect of the alias's driver ("sqlite" or "postgres").
    static std::unique_ptr<TDialect> For(const TAlias &alias);
    virtual ~TDialect() = default;

    // ---- the session ----
    // Opens the connection's database (Database()), never creating a file: raises EDBEngineError
    // naming the alias and the database when it cannot.
    virtual void Open(TConnection &connection) = 0;
    // Ends the session. Called before the connection is destroyed.
    virtual void Close(TConnection &connection) = 0;
    // Whether a session that was lost (ErrorCode() SQLITE_IOERR) is opened again by the next call.
    virtual bool Reconnects() const { return false; }
    // Opens a lost session again; raises when the database cannot be reached.
    virtual void Reopen(TConnection &) {}
    // Any thread: stops the statement under way on the connection soon, without waiting for it.
    virtual void Interrupt() = 0;
    // Before each statement: lets an interrupt still on its way arrive first, so that it can only
    // stop the statement it was meant for, never a later one.
    virtual void Settle() {}
    // Whether the files of the database are read-only to us (known once open).
    virtual bool ReadOnly() const { return false; }
    // A failed statement of the connection as an EDBEngineError: the engine's code as the nearest
    // SQLite code (callers speak one vocabulary), and a message that begins with what and says what
    // is wrong. writing: the statement is part of a write.
    virtual EDBEngineError Failure(const QSqlQuery &query, const QString &what, bool writing) const = 0;
    // A write's transaction: begun so that a write that cannot have the record (another program's or
    // user's lock) waits at most the alias's busy_timeout, and ended (after COMMIT or ROLLBACK) back
    // to the short read wait.
    virtual void BeginWrite(TConnection &connection, const QString &what) = 0;
    virtual void EndWrite(TConnection &) {}
    // A look that must never wait for another program's lock (an idle change check) runs with noWait.
    virtual void SetNoWait(TConnection &, bool) {}
    // How long a statement now waits for another program's lock, in milliseconds; -1 where the
    // server decides (its lock_timeout, set by Open and BeginWrite).
    virtual int LockWaitMs() const { return -1; }

    // ---- tables ----
    // "database /home/me/fish.sqlite" or "database fish on server db.example.org", for messages.
    virtual QString DatabaseText(const TAlias &alias) const = 0;
    // The columns of the table whose name is bound, in order, each row: name, declared type, place in
    // the primary key (0: none), not null (0 or 1), whether the database keeps row counts we may read.
    virtual QString ColumnsSql() const = 0;
    // The key to page a table without a primary key by ("rowid"), or raises that there is none.
    virtual QString KeyWithoutPrimaryKey(TConnection &connection, const QString &tableName) const = 0;
    // " IS ?": the null-safe, exact comparison of a column with a bound value.
    virtual QString SameValue() const = 0;
    // The text of a column's value as the database writes it (a whole float without ".0"), and the
    // test that a text holds a bound LIKE pattern (its wildcards escaped with '\'), ignoring case.
    virtual QString TextOf(const QString &quotedColumn, TFieldType type) const = 0;
    virtual QString Like() const = 0;
    // One row: the change counter of the table whose name is bound, which moves when a change is
    // committed (by another program, or also by us where OwnWritesMoveCounter), and with keptCount
    // also the count the database keeps (the bound name again).
    virtual QString ChangeCounterSql(bool keptCount) const = 0;
    // Whether our own writes move the change counter too, some time after they commit.
    virtual bool OwnWritesMoveCounter() const { return false; }
    // After a write of ours has committed; never raises a failure that is not a lost session.
    virtual void AfterOwnWrite(TConnection &) {}
    // Whether a count in the background first needs a slow session of its own.
    virtual bool CountStartsSlowly() const { return false; }
    // The columns a duplicate-key failure names, as written in the table (keyColumns quoted, for an
    // engine that names only the constraint); empty when it is not one this can read.
    virtual std::optional<QStringList> DuplicateKeyColumns(const QString &message, const QString &tableName,
                                                           const QStringList &keyColumns) const = 0;

    // ---- the key index builder's consistent view of a table ----
    // Begins and ends a view in which the builder's statements see one state of the table.
    // SnapshotHolds says whether they have so far, EndSnapshot whether they did (on an engine without
    // snapshots: nobody committed meanwhile).
    virtual void BeginSnapshot(TConnection &connection) = 0;
    virtual bool SnapshotHolds(TConnection &connection) = 0;
    virtual bool EndSnapshot(TConnection &connection) = 0;
    // Whether one long read holds up other programs' writes (a lock, not a snapshot): the view's keys
    // are then read in short steps (ViewKeys.h).
    virtual bool LongReadsHoldWriters() const { return false; }
    // Whether the engine's own order puts empty values first ascending and last descending, as a view
    // shows them (SQLite: NULL is the smallest value). The first or last page of a view ordered by a
    // column that may be empty is then one statement, one read of the table where no index serves
    // the order, rather than one for each run.
    virtual bool EmptiesSortFirst() const { return false; }
    // The clause that gives a private copy of a column the collation the database orders its texts
    // by (" COLLATE \"NOCASE\""); empty for the default.
    virtual QString CollationOf(TConnection &, const QString & /*tableName*/, const QString & /*column*/) const
    {
        return QString();
    }
    // Runs the count query sql (the table's name bound) inside the view; -1 when it fails, leaving
    // the view usable.
    virtual qint64 CountInSnapshot(TConnection &connection, const QString &sql, const QString &tableName) = 0;
    // After the view: where the database keeps a table's count as rows that each write adds, they
    // are folded into one, so that reading the count stays one short sum. Never raises.
    virtual void FoldKeptCount(TConnection &, const QString &) {}
};

// The count the database keeps for the table whose name is bound (data/row-counts*.sql): one row per
// table, or many rows whose sum is the count.
QString KeptCountSql();
