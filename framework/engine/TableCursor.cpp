#include "TableCursor.h"

#include <QRegularExpression>
#include <QSqlError>

#include "Exception.h"

namespace {
const QString kChangedByAnother = QStringLiteral("the record was changed or deleted by another user");
}

TFieldDef TTableCursor::FieldDefFromDeclaredType(const QString &name, const QString &declared)
{
    const QString t = declared.toUpper();
    TFieldDef def;
    def.Name = name;
    static const QRegularExpression sizeRe(QStringLiteral("\\(\\s*(\\d+)"));
    const auto size = sizeRe.match(t);
    if (t.contains("INT")) def.DataType = ftInteger;
    else if (t.contains("CHAR")) {
        def.DataType = ftString;
        def.Size = size.hasMatch() ? size.captured(1).toInt() : 255;
    } else if (t.contains("TEXT") || t.contains("CLOB")) def.DataType = ftMemo;
    else if (t.contains("GRAPHIC")) def.DataType = ftGraphic;
    else if (t.contains("BLOB") || t.isEmpty()) def.DataType = ftBlob;
    else if (t.contains("DATE") || t.contains("TIME")) def.DataType = ftDateTime;
    else if (t.contains("REAL") || t.contains("FLOA") || t.contains("DOUB") || t.contains("NUMERIC") ||
             t.contains("DECIMAL"))
        def.DataType = ftFloat;
    else def.DataType = ftString, def.Size = 255;
    return def;
}

TTableCursor::TTableCursor(std::shared_ptr<TConnection> connection, const QString &tableName)
    : connection_(std::move(connection)), table_(TConnection::Quote(tableName)), tableName_(tableName)
{
    // Columns by a bound query: the table name is a value here, never SQL text.
    QSqlQuery columns = connection_->Prepare(
        QStringLiteral("SELECT name, type, pk, \"notnull\" FROM pragma_table_xinfo(?) WHERE hidden = 0 ORDER BY cid"));
    columns.addBindValue(tableName);
    TConnection::Exec(columns, QStringLiteral("Table %1 cannot be read").arg(tableName));
    QList<QPair<int, QString>> key;
    QStringList quotedColumns;
    while (columns.next()) {
        TFieldDef def = FieldDefFromDeclaredType(columns.value(0).toString(), columns.value(1).toString());
        def.Required = columns.value(3).toInt() != 0;
        if (const int pk = columns.value(2).toInt(); pk > 0) key.append({pk, TConnection::Quote(def.Name)});
        quotedColumns << TConnection::Quote(def.Name);
        defs_.Add(def);
    }
    columns.finish();
    if (defs_.Count() == 0)
        throw EDBEngineError(QStringLiteral("Table %1 not found in database %2 (alias %3)")
                                 .arg(tableName, connection_->Alias().database, connection_->Alias().name));
    std::sort(key.begin(), key.end());
    for (const auto &k : key) keyColumns_ << k.second;
    if (keyColumns_.isEmpty()) {
        // Without a primary key rows are kept in rowid order; a view has no rowid to page by.
        QSqlQuery kind = connection_->Prepare(QStringLiteral("SELECT type FROM sqlite_schema WHERE name = ?"));
        kind.addBindValue(tableName);
        TConnection::Exec(kind, QStringLiteral("Table %1 cannot be read").arg(tableName));
        const bool view = kind.next() && kind.value(0).toString() == QLatin1String("view");
        kind.finish();
        if (view) throw EDBEngineError(QStringLiteral("Table %1 is a view: it has no key to browse it by").arg(tableName));
        keyColumns_ << QStringLiteral("rowid");
    }

    keyList_ = keyColumns_.join(QStringLiteral(", "));
    selectList_ = keyList_ + QStringLiteral(", ") + quotedColumns.join(QStringLiteral(", "));
    QStringList asc, desc, marks;
    for (const QString &k : keyColumns_) {
        asc << k + QStringLiteral(" ASC");
        desc << k + QStringLiteral(" DESC");
        marks << QStringLiteral("?");
    }
    orderAsc_ = asc.join(QStringLiteral(", "));
    orderDesc_ = desc.join(QStringLiteral(", "));
    keyTuple_ = QLatin1Char('(') + keyList_ + QLatin1Char(')');
    keyPlaceholders_ = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
}

TTableCursor::~TTableCursor() = default;

QSqlQuery &TTableCursor::prepared(Page page)
{
    std::unique_ptr<QSqlQuery> &slot = pages_[page];
    if (!slot) {
        const QString select = QStringLiteral("SELECT %1 FROM %2 ").arg(selectList_, table_);
        QString sql;
        switch (page) {
        case pgFirst: sql = select + QStringLiteral("ORDER BY %1 LIMIT ?").arg(orderAsc_); break;
        case pgLast: sql = select + QStringLiteral("ORDER BY %1 LIMIT ? OFFSET ?").arg(orderDesc_); break;
        case pgAfter:
            sql = select + QStringLiteral("WHERE %1 > %2 ORDER BY %3 LIMIT ? OFFSET ?").arg(keyTuple_, keyPlaceholders_, orderAsc_);
            break;
        case pgBefore:
            sql = select + QStringLiteral("WHERE %1 < %2 ORDER BY %3 LIMIT ? OFFSET ?").arg(keyTuple_, keyPlaceholders_, orderDesc_);
            break;
        case pgFrom:
            sql = select + QStringLiteral("WHERE %1 >= %2 ORDER BY %3 LIMIT ?").arg(keyTuple_, keyPlaceholders_, orderAsc_);
            break;
        case pgAt: sql = select + QStringLiteral("ORDER BY %1 LIMIT ? OFFSET ?").arg(orderAsc_); break;
        case pgCount:
            sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2 < %3").arg(table_, keyTuple_, keyPlaceholders_);
            break;
        }
        slot = std::make_unique<QSqlQuery>(connection_->Prepare(sql));
    }
    return *slot;
}

void TTableCursor::bindKey(QSqlQuery &query, const TRecordKey &key)
{
    for (const QVariant &v : key) query.addBindValue(v);
}

TCursorRows TTableCursor::readRows(QSqlQuery &query)
{
    TConnection::Exec(query, QStringLiteral("Table %1 cannot be read").arg(tableName_));
    TCursorRows rows;
    const int keyCount = int(keyColumns_.size());
    const int columnCount = defs_.Count();
    while (query.next()) {
        TCursorRow row;
        row.key.reserve(keyCount);
        for (int i = 0; i < keyCount; ++i) row.key.append(query.value(i));
        row.values.reserve(columnCount);
        for (int i = 0; i < columnCount; ++i) row.values.push_back(query.value(keyCount + i));
        rows.push_back(std::move(row));
    }
    query.finish();  // releases the statement's read lock
    return rows;
}

TCursorRows TTableCursor::First(int count)
{
    QSqlQuery &q = prepared(pgFirst);
    q.addBindValue(count);
    return readRows(q);
}

TCursorRows TTableCursor::Last(int count, qint64 skip)
{
    QSqlQuery &q = prepared(pgLast);
    q.addBindValue(count);
    q.addBindValue(skip);
    return readRows(q);
}

TCursorRows TTableCursor::After(const TRecordKey &key, int count, qint64 skip)
{
    QSqlQuery &q = prepared(pgAfter);
    bindKey(q, key);
    q.addBindValue(count);
    q.addBindValue(skip);
    return readRows(q);
}

TCursorRows TTableCursor::Before(const TRecordKey &key, int count, qint64 skip)
{
    if (count <= 0) return {};
    QSqlQuery &q = prepared(pgBefore);
    bindKey(q, key);
    q.addBindValue(count);
    q.addBindValue(skip);
    return readRows(q);
}

TCursorRows TTableCursor::From(const TRecordKey &key, int count)
{
    if (count <= 0) return {};
    QSqlQuery &q = prepared(pgFrom);
    bindKey(q, key);
    q.addBindValue(count);
    return readRows(q);
}

TCursorRows TTableCursor::At(qint64 offset, int count)
{
    QSqlQuery &q = prepared(pgAt);
    q.addBindValue(count);
    q.addBindValue(offset);
    return readRows(q);
}

qint64 TTableCursor::readCount(QSqlQuery &query)
{
    TConnection::Exec(query, QStringLiteral("Table %1 cannot be read").arg(tableName_));
    const qint64 n = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return n;
}

qint64 TTableCursor::RecordCount()
{
    QSqlQuery q = connection_->Prepare(QStringLiteral("SELECT count(*) FROM %1").arg(table_));
    return readCount(q);
}

qint64 TTableCursor::CountBefore(const TRecordKey &key)
{
    QSqlQuery &q = prepared(pgCount);
    bindKey(q, key);
    return readCount(q);
}

TRecordKey TTableCursor::writeOne(const QString &sql, const std::vector<QVariant> &binds, const TRecordKey *whereKey,
                                  const QString &what)
{
    // IMMEDIATE takes the write lock first (waiting out the busy timeout), so nothing is half-written.
    connection_->ExecDirect(QStringLiteral("BEGIN IMMEDIATE"), what);
    TRecordKey written;
    int rows = 0;
    try {
        QSqlQuery q = connection_->Prepare(sql);
        for (const QVariant &v : binds) q.addBindValue(v);
        if (whereKey) bindKey(q, *whereKey);
        TConnection::Exec(q, what);
        while (q.next()) {
            ++rows;
            written.clear();
            for (int i = 0; i < keyColumns_.size(); ++i) written.append(q.value(i));
        }
        if (q.lastError().isValid()) throw EDBEngineError(what + QStringLiteral(": ") + TConnection::ErrorText(q));
        q.finish();
        if (rows != 1) throw EDBEngineError(what + QStringLiteral(": ") + kChangedByAnother);
        connection_->ExecDirect(QStringLiteral("COMMIT"), what);
    } catch (...) {
        QSqlQuery rollback(connection_->Database());
        rollback.exec(QStringLiteral("ROLLBACK"));
        throw;
    }
    return written;
}

TRecordKey TTableCursor::Insert(const std::vector<QVariant> &values, const std::vector<bool> &modified)
{
    QStringList columns, marks;
    std::vector<QVariant> binds;
    for (int i = 0; i < defs_.Count(); ++i)
        if (modified[i]) {
            columns << TConnection::Quote(defs_[i].Name);
            marks << QStringLiteral("?");
            binds.push_back(values[i]);
        }
    const QString sql = columns.isEmpty()
        ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(table_, keyList_)
        : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
              .arg(table_, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), keyList_);
    return writeOne(sql, binds, nullptr, QStringLiteral("Cannot insert the record"));
}

TRecordKey TTableCursor::Update(const TRecordKey &key, const std::vector<QVariant> &values,
                                const std::vector<bool> &modified)
{
    QStringList sets;
    std::vector<QVariant> binds;
    for (int i = 0; i < defs_.Count(); ++i)
        if (modified[i]) {
            sets << TConnection::Quote(defs_[i].Name) + QStringLiteral(" = ?");
            binds.push_back(values[i]);
        }
    if (sets.isEmpty()) return key;
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = %4 RETURNING %5")
                            .arg(table_, sets.join(QStringLiteral(", ")), keyTuple_, keyPlaceholders_, keyList_);
    return writeOne(sql, binds, &key, QStringLiteral("Cannot post the record"));
}

void TTableCursor::Delete(const TRecordKey &key)
{
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = %3 RETURNING %4")
                            .arg(table_, keyTuple_, keyPlaceholders_, keyList_);
    writeOne(sql, {}, &key, QStringLiteral("Cannot delete the record"));
}
