#pragma once
// A cursor over one table in primary-key order (rowid order for a table without a key).
// Pages are fetched by key ("WHERE key > ? ORDER BY key LIMIT n"); each statement is read to its
// end or reset before the call returns, so no read lock outlives a call.
#include <QSqlQuery>
#include <memory>

#include "Connection.h"
#include "Cursor.h"

class TTableCursor : public TCursor
{
public:
    // Raises EDBEngineError naming a table that does not exist.
    TTableCursor(std::shared_ptr<TConnection> connection, const QString &tableName);
    ~TTableCursor() override;

    const TFieldDefs &FieldDefs() const override { return defs_; }
    bool CanModify() const override { return !connection_->ReadOnly(); }

    TCursorRows First(int count) override;
    TCursorRows Last(int count, qint64 skip = 0) override;
    TCursorRows After(const TRecordKey &key, int count, qint64 skip) override;
    TCursorRows Before(const TRecordKey &key, int count, qint64 skip) override;
    TCursorRows From(const TRecordKey &key, int count) override;
    TCursorRows At(qint64 offset, int count) override;
    qint64 RecordCount() override;
    qint64 CountBefore(const TRecordKey &key) override;

    TRecordKey Insert(const std::vector<QVariant> &values, const std::vector<bool> &modified) override;
    TRecordKey Update(const TRecordKey &key, const std::vector<QVariant> &values,
                      const std::vector<bool> &modified) override;
    void Delete(const TRecordKey &key) override;

    // The declared column type's field type: INT -> integer, VARCHAR(n)/CHAR(n) -> string of n,
    // TEXT/CLOB -> memo, BLOB -> blob, GRAPHIC -> graphic, REAL/FLOAT/DOUBLE/NUMERIC/DECIMAL -> float,
    // DATE/TIME -> date and time.
    static TFieldDef FieldDefFromDeclaredType(const QString &name, const QString &declared);

private:
    enum Page { pgFirst, pgLast, pgAfter, pgBefore, pgFrom, pgAt, pgCount };
    QSqlQuery &prepared(Page page);
    TCursorRows readRows(QSqlQuery &query);
    qint64 readCount(QSqlQuery &query);  // the one number a count query gives
    void bindKey(QSqlQuery &query, const TRecordKey &key);
    // Runs a one-row write inside BEGIN IMMEDIATE ... COMMIT; returns the written row's key, or
    // rolls back and raises unless exactly one row changed.
    TRecordKey writeOne(const QString &sql, const std::vector<QVariant> &binds, const TRecordKey *whereKey,
                        const QString &what);

    std::shared_ptr<TConnection> connection_;
    QString table_;        // quoted
    QString tableName_;    // as the user named it
    TFieldDefs defs_;
    QStringList keyColumns_;  // quoted; "rowid" for a table without a primary key
    QString selectList_, keyList_, orderAsc_, orderDesc_, keyTuple_, keyPlaceholders_;
    std::unique_ptr<QSqlQuery> pages_[7];
};
