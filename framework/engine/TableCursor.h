#pragma once
// A cursor over one table in primary-key order (rowid order for a table without a key).
// Pages are fetched by key ("WHERE key > ? ORDER BY key LIMIT n"); each statement is read to its
// end or reset before the call returns, so no read lock outlives a call. Writes are optimistic: the
// WHERE clause of an UPDATE or DELETE holds the values the edit started from ("col" IS ?, null-safe and
// exact), inside a write transaction, so another program's change is a conflict, never overwritten
// unseen. Counting and jumping far: a sparse key index (TableIndex.h), built in the background once a
// count is asked for without waiting, lets a jump, a record number and the count walk at most one
// stretch.
//
// Every call runs on the connection's thread (TConnection::Run), so a caller on the GUI thread keeps
// the window alive while the database works; the statements and the index belong to that thread.
// Where the engines differ, the connection's dialect says how (Dialect.h).
#include <QSqlQuery>
#include <array>
#include <memory>

#include "Connection.h"
#include "Cursor.h"
#include "TableIndex.h"

class TTableCursor : public TCursor
{
public:
    // Raises EDBEngineError naming a table that does not exist.
    TTableCursor(std::shared_ptr<TConnection> connection, const QString &tableName);
    // Never waits: the statements and a build under way are let go of on the connection's thread.
    ~TTableCursor() override;

    const TFieldDefs &FieldDefs() const override { return defs_; }
    bool CanModify() const override { return !connection_->ReadOnly(); }
    QString ReadOnlyReason() const override;
    QString Source() const override;
    bool Changed(bool wait = true) override;

    TCursorRows First(int count) override;
    TCursorRows Last(int count, qint64 skip = 0) override;
    TCursorRows After(const TRecordKey &key, int count, qint64 skip) override;
    TCursorRows Before(const TRecordKey &key, int count, qint64 skip) override;
    TCursorRows From(const TRecordKey &key, int count) override;
    TCursorRows At(qint64 offset, int count) override;
    qint64 RecordCount() override;
    qint64 CountInBackground() override;
    bool CountStartsSlowly() const override { return connection_->Dialect().CountStartsSlowly(); }
    // Whether the key index is in: jumps, record numbers and the count walk at most one stretch.
    bool Indexed();
    qint64 CountBefore(const TRecordKey &key) override;
    // One statement, "... WHERE key > ? AND (text of column LIKE ? OR ...) ORDER BY key LIMIT 1":
    // case-insensitive (SQLite's LIKE folds ASCII letters only; the server's ILIKE folds all), the
    // text bound with LIKE's wildcards escaped. The text of a number or a date is the database's
    // (whole floats without ".0" on SQLite, a float's point in the locale's form), which may differ
    // from the grid's for some floats and for dates (stored form, not the locale's).
    std::optional<TRecordKey> Find(const TRecordKey *after, bool forward, const std::vector<int> &columns,
                                   const QString &text, const TRecordKey *until = nullptr) override;

    TCursorRow Insert(const std::vector<QVariant> &values, const std::vector<bool> &modified) override;
    TCursorRow Update(const TRecordKey &key, const std::vector<QVariant> &original, const std::vector<QVariant> &values,
                      const std::vector<bool> &modified) override;
    void Delete(const TRecordKey &key, const std::vector<QVariant> &original) override;

    // The declared column type's field type: INT -> integer, VARCHAR(n)/CHAR(n) -> string of n,
    // TEXT/CLOB -> memo, BLOB -> blob, GRAPHIC -> graphic, REAL/FLOAT/DOUBLE/NUMERIC/DECIMAL -> float,
    // DATE/TIME -> date and time.
    static TFieldDef FieldDefFromDeclaredType(const QString &name, const QString &declared);

protected:
    // Called on the connection's thread before each statement is prepared, before each is run
    // (BEGIN and COMMIT included) and before each change check: the seam where tests make the Nth
    // call fail, or hold it.
    enum class Stage { Prepare, Step, Check };
    virtual void BeforeStatement(Stage) {}

private:
    enum Page { pgFirst, pgLast, pgAfter, pgBefore, pgFrom, pgAt, pgCount, pgChanges, pgFromSkip, pgCountBetween, pgPages };
    // Runs work on the connection's thread; everything below this runs there.
    template <typename F>
    auto run(F &&work)
    {
        return connection_->Run(std::forward<F>(work));
    }
    void open();
    QSqlQuery &prepared(Page page);
    void reconnectIfLost();  // first in every call: a lost server connection is opened again once
    qint64 changeCounter();  // moves when another program commits a change; reads kept_ too
    bool changed(bool wait);
    QSqlQuery prepare(const QString &sql, const QString &what);
    QString readFailure() const;  // "Table biolife.DB cannot be read", which begins a read's failure
    void exec(QSqlQuery &query, const QVariantList &binds, const QString &what);
    TCursorRows readRows(QSqlQuery &query, const QVariantList &binds, bool backwards = false);  // backwards: a DESC query
    TCursorRow readRow(QSqlQuery &query);
    qint64 readCount(QSqlQuery &query, const QVariantList &binds);  // the one number a count query gives
    qint64 keptCount();  // the table's count kept by triggers (shoal_row_counts), read now, or -1
    TCursorRows at(qint64 offset, int count);
    qint64 countBefore(const TRecordKey &key);
    // Runs a one-row write inside a write transaction and returns the row it RETURNs. When it changes
    // no row, raises ERecordConflict with the row now under conflictKey (read in the same
    // transaction); on any failure rolls back, so nothing is half-written.
    TCursorRow writeOne(const QString &sql, const QVariantList &binds, const TRecordKey *conflictKey,
                        const QString &what);
    // "A record with Species No 90020 already exists." for a duplicate key, else the engine's words.
    [[noreturn]] void rethrowWriteError(const EDBEngineError &e, const std::vector<QVariant> &values) const;
    void ownWrite(const TRecordKey *removed, const TRecordKey *added);
    // The builder's word, on the GUI thread: tells the dataset when the count is known.
    void countMayHaveCome();

    std::shared_ptr<TConnection> connection_;
    TDialect &dialect_;
    QString table_;        // quoted
    QString tableName_;    // as the user named it
    TFieldDefs defs_;
    QStringList keyColumns_;  // quoted; "rowid" for a table without a primary key
    QString selectList_, keyList_, orderAsc_, orderDesc_, keyTuple_, keyPlaceholders_;
    QString same_;  // " IS ?": the null-safe, exact comparison of a column with a value
    // On the connection's thread:
    std::array<std::unique_ptr<QSqlQuery>, pgPages> pages_;
    std::unique_ptr<TTableIndex> index_;
    qint64 dataVersion_ = -1;  // the change counter when the rows were last known current
    qint64 ownWrites_ = 0;     // where our writes move the counter: those since, which it will show
    int generation_ = 0;       // the connection's generation the prepared statements belong to
    bool keptCounts_ = false;  // the database keeps row counts that we may read (shoal_row_counts)
    qint64 kept_ = -1;         // the kept count as of the last change check (-1: none, or our write since)
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once destroyed: for calls posted
};
