#pragma once
// A cursor over one table in primary-key order (rowid order for a table without a key).
// Pages are fetched by key ("WHERE key > ? ORDER BY key LIMIT n"); each statement is read to its
// end or reset before the call returns, so no read lock outlives a call. Writes are optimistic: the
// WHERE clause of an UPDATE or DELETE holds the values the edit started from ("col" IS ?, null-safe and
// exact), inside BEGIN IMMEDIATE, so another program's change is a conflict, never overwritten unseen.
// Counting and jumping far: a sparse key index (KeyIndex.h), built in the background once a count is
// asked for without waiting, lets a jump, a record number and the count walk at most one stretch.
#include <QSqlQuery>
#include <memory>

#include "Connection.h"
#include "Cursor.h"
#include "KeyIndex.h"

class TTableCursor : public TCursor
{
public:
    // Raises EDBEngineError naming a table that does not exist.
    TTableCursor(std::shared_ptr<TConnection> connection, const QString &tableName);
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
    bool CountStartsSlowly() const override { return connection_->Engine() == TEngine::PostgreSQL; }
    // Whether the key index is in: jumps, record numbers and the count walk at most one stretch.
    bool Indexed() { return takeIndex(); }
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
    // Called before each statement is prepared, before each is run (BEGIN and COMMIT included) and
    // before each change check: the seam where tests make the Nth call fail.
    enum class Stage { Prepare, Step, Check };
    virtual void BeforeStatement(Stage) {}

private:
    enum Page { pgFirst, pgLast, pgAfter, pgBefore, pgFrom, pgAt, pgCount, pgChanges, pgFromSkip, pgCountBetween };
    QSqlQuery &prepared(Page page);
    void reconnectIfLost();  // first in every call: a lost server connection is opened again once
    qint64 changeCounter(bool wait);  // moves when another program commits a change
    QSqlQuery prepare(const QString &sql);
    void exec(QSqlQuery &query, const QVariantList &binds, const QString &what);
    TCursorRows readRows(QSqlQuery &query, const QVariantList &binds, bool backwards = false);  // backwards: a DESC query
    TCursorRow readRow(QSqlQuery &query);
    qint64 readCount(QSqlQuery &query, const QVariantList &binds);  // the one number a count query gives
    qint64 keptCount();  // the table's count kept by triggers (shoal_row_counts), or -1
    // Runs a one-row write inside BEGIN IMMEDIATE ... COMMIT and returns the row it RETURNs. When it
    // changes no row, raises ERecordConflict with the row now under conflictKey (read in the same
    // transaction); on any failure rolls back, so nothing is half-written.
    TCursorRow writeOne(const QString &sql, const QVariantList &binds, const TRecordKey *conflictKey,
                        const QString &what);
    // "A record with Species No 90020 already exists." for a duplicate key, else the engine's words.
    [[noreturn]] void rethrowWriteError(const EDBEngineError &e, const std::vector<QVariant> &values) const;
    // The key index: started when a count is asked for without waiting, taken in when built, kept
    // through our own writes and dropped when another program changes the table.
    void startIndex();
    bool takeIndex();  // whether an index is there now (a finished build is taken in)
    // The build under way whose result will be taken, or none.
    TKeyIndexBuilder *building() const { return staleBuild_ ? nullptr : builder_.get(); }
    void dropIndex();
    void ownWrite(const TRecordKey *removed, const TRecordKey *added);

    std::shared_ptr<TConnection> connection_;
    QString table_;        // quoted
    QString tableName_;    // as the user named it
    TFieldDefs defs_;
    QStringList keyColumns_;  // quoted; "rowid" for a table without a primary key
    QString selectList_, keyList_, orderAsc_, orderDesc_, keyTuple_, keyPlaceholders_;
    std::unique_ptr<QSqlQuery> pages_[10];
    QString same_;  // " IS ?": the null-safe, exact comparison of a column with a value
    qint64 dataVersion_ = -1;  // the change counter when the rows were last known current
    qint64 ownWrites_ = 0;     // PostgreSQL: rows we wrote since, which the counter will show too
    int generation_ = 0;       // the connection's generation the prepared statements belong to
    std::optional<TKeyIndex> index_;
    std::unique_ptr<TKeyIndexBuilder> builder_;
    std::vector<std::unique_ptr<TKeyIndexBuilder>> abandoned_;  // still ending a statement; joined last
    bool staleBuild_ = false;  // we wrote while builder_ was building: its result is not taken
    bool noKeptCount_ = false;  // the database has no shoal_row_counts (or reading it failed once)
    bool changesReadKept_ = false;  // PostgreSQL: pgChanges reads the kept count too
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once destroyed: for calls posted
    qint64 kept_ = -1;  // PostgreSQL: the kept count as of the last change check (-1: none, or our write since)
};
