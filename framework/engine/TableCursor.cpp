#include "TableCursor.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QSqlError>
#include <sqlite3.h>

#include "Exception.h"
#include "Fields.h"

namespace {
// A value as the grid would show it, for messages.
QString shownValue(const QVariant &v)
{
    if (v.typeId() == QMetaType::Double) return FormatFloatGeneral(v.toDouble(), 15, QLocale().decimalPoint().at(0));
    return v.toString();
}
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
    else if (t.contains("BLOB") || t.contains("BYTEA") || t.isEmpty()) def.DataType = ftBlob;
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
    const bool postgres = connection_->Engine() == TEngine::PostgreSQL;
    // Columns by a bound query: the table name is a value here, never SQL text. Each row: name,
    // declared type, place in the primary key (0: none), not null; on the server also whether the
    // database keeps row counts that we may read (a statement spared on a new session).
    QSqlQuery columns = connection_->Prepare(
        postgres ? QStringLiteral(
                       "SELECT a.attname, format_type(a.atttypid, a.atttypmod), COALESCE((SELECT k.place FROM "
                       "pg_index ix, unnest(ix.indkey::int2[]) WITH ORDINALITY AS k(attnum, place) WHERE ix.indrelid "
                       "= a.attrelid AND ix.indisprimary AND k.attnum = a.attnum), 0), a.attnotnull::int, "
                       "COALESCE(has_table_privilege(to_regclass('shoal_row_counts'), 'SELECT'), false)::int FROM "
                       "pg_attribute a WHERE a.attrelid = to_regclass(quote_ident(?)) AND a.attnum > 0 AND NOT "
                       "a.attisdropped ORDER BY a.attnum")
                 : QStringLiteral("SELECT name, type, pk, \"notnull\" FROM pragma_table_xinfo(?) WHERE hidden = 0 ORDER BY cid"));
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
        if (postgres) noKeptCount_ = columns.value(4).toInt() == 0;
    }
    columns.finish();
    if (defs_.Count() == 0)
        throw EDBEngineError(QStringLiteral("Table %1 not found in %2 (alias %3)")
                                 .arg(tableName,
                                      postgres ? connection_->Alias().database  // "database fish on server ..."
                                               : QStringLiteral("database ") + connection_->Alias().database,
                                      connection_->Alias().name));
    std::sort(key.begin(), key.end());
    for (const auto &k : key) keyColumns_ << k.second;
    if (keyColumns_.isEmpty() && postgres)
        throw EDBEngineError(QStringLiteral("Table %1 has no primary key to browse it by").arg(tableName));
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
    same_ = postgres ? QStringLiteral(" IS NOT DISTINCT FROM ?") : QStringLiteral(" IS ?");
    dataVersion_ = changeCounter(true);
}

qint64 TTableCursor::changeCounter(bool wait)
{
    if (connection_->Engine() == TEngine::SQLite) return connection_->DataVersion(wait);
    // PostgreSQL: the table's write counters of the statistics system, which every committed insert,
    // update and delete moves (shown to other sessions within about a second of their commit); and in
    // the same statement the kept count, which is current at once.
    QSqlQuery &q = prepared(pgChanges);
    exec(q, changesReadKept_ ? QVariantList{tableName_, tableName_} : QVariantList{tableName_},
         QStringLiteral("Table %1 cannot be read").arg(tableName_));
    const bool read = q.next();
    const qint64 counter = read ? q.value(0).toLongLong() : 0;
    kept_ = read && changesReadKept_ && !q.value(1).isNull() ? q.value(1).toLongLong() : -1;
    q.finish();
    return counter;
}

QString TTableCursor::Source() const
{
    return QStringLiteral("table %1 of %2").arg(tableName_, connection_->Alias().database);
}

QString TTableCursor::ReadOnlyReason() const
{
    return QStringLiteral("Table %1 cannot be changed: the database file %2 is read-only")
        .arg(tableName_, connection_->Alias().database);
}

bool TTableCursor::Changed(bool wait)
{
    BeforeStatement(Stage::Check);
    const qint64 version = changeCounter(wait);
    bool changed = version != dataVersion_;
    if (connection_->Engine() == TEngine::PostgreSQL) {
        // The server's counters show our own writes too, some time after they commit: only more than
        // those is someone else's. Less than the last reading means the statistics were reset.
        const qint64 expected = dataVersion_ + ownWrites_;
        changed = version > expected || version < dataVersion_;
        if (version < expected && !changed) return false;  // ours not shown yet: look again later
    }
    dataVersion_ = version;
    ownWrites_ = 0;
    if (changed) dropIndex();
    return changed;
}

namespace {
// The row count kept by the sample's triggers (data/row-counts*.sql), where they are installed.
QString keptCountSql() { return QStringLiteral("SELECT row_count FROM shoal_row_counts WHERE table_name = ?"); }
}

// ---- the key index --------------------------------------------------------------------------------

void TTableCursor::startIndex()
{
    if (builder_ || index_) return;
    TKeyIndexQueries queries;
    queries.keyCount = int(keyColumns_.size());
    queries.count = QStringLiteral("SELECT count(*) FROM %1").arg(table_);
    queries.first = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT 1").arg(keyList_, table_, orderAsc_);
    queries.next = QStringLiteral("SELECT %1 FROM %2 WHERE %3 >= %4 ORDER BY %5 LIMIT 1 OFFSET %6")
                       .arg(keyList_, table_, keyTuple_, keyPlaceholders_, orderAsc_)
                       .arg(TKeyIndex::Stretch);
    queries.countFrom = QStringLiteral("SELECT count(*) FROM %1 WHERE %2 >= %3").arg(table_, keyTuple_, keyPlaceholders_);
    queries.storedCount = noKeptCount_ ? QString() : keptCountSql();  // none there, or none we may read
    queries.tableName = tableName_;
    staleBuild_ = false;
    builder_ = std::make_unique<TKeyIndexBuilder>(connection_->Alias(), std::move(queries), [this] {
        // Called twice: when the count is in, and when the index is built (or has failed).
        const bool known = takeIndex() || (building() && building()->Count() >= 0);
        if (known && CountReady) CountReady();
    });
}

bool TTableCursor::takeIndex()
{
    if (index_) return true;
    if (!builder_ || !builder_->Done()) return false;
    if (staleBuild_) {  // it may have missed our writes: once more, now that it has ended
        builder_.reset();
        startIndex();
        return false;
    }
    index_ = builder_->Wait();
    builder_.reset();
    // Its last word may still be on its way, and is dropped with it: the walk's count (which puts right
    // a kept count that was off) is told from here instead, after this call. Told twice does no harm.
    if (index_ && CountReady)
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [this, alive = alive_] {
                if (*alive && CountReady) CountReady();
            }, Qt::QueuedConnection);
    return index_.has_value();
}

void TTableCursor::dropIndex()
{
    index_.reset();
    // A build under way may be in the middle of a count of millions of rows: it is left to end on its
    // own rather than waited for, and let go once it has.
    if (builder_) {
        builder_->Abandon();
        abandoned_.push_back(std::move(builder_));
    }
    std::erase_if(abandoned_, [](const auto &builder) { return builder->Done(); });
}

void TTableCursor::ownWrite(const TRecordKey *removed, const TRecordKey *added)
{
    ++ownWrites_;
    kept_ = -1;  // the dataset counts its own write; the next change check reads the kept count again
    if (connection_->Engine() == TEngine::PostgreSQL) {
        // Our session's counters reach the statistics when it is next idle, rather than up to 10 s
        // later, so the change check never mistakes another user's write for ours for long.
        try {
            connection_->ExecDirect(QStringLiteral("SELECT pg_stat_force_next_flush()"), QString());
        } catch (const EDBEngineError &e) {
            connection_->MarkLostIf(e);  // the write has committed: only the next call notices
        }
    }
    // A build under way may not see this write: it is built again once it has ended, rather than at
    // every write of a series (each new build would count the whole table again).
    if (builder_) staleBuild_ = true;
    if (!index_) return;
    if ((removed && !index_->Removed(*removed)) || (added && !index_->Inserted(*added))) {
        dropIndex();
        startIndex();
    }
}

void TTableCursor::reconnectIfLost()
{
    connection_->ReconnectIfLost();
    if (generation_ == connection_->Generation()) return;
    for (auto &page : pages_) page.reset();  // prepared on the session that was lost
    generation_ = connection_->Generation();
}

QSqlQuery TTableCursor::prepare(const QString &sql)
{
    reconnectIfLost();
    BeforeStatement(Stage::Prepare);
    return connection_->Prepare(sql);
}

void TTableCursor::exec(QSqlQuery &query, const QVariantList &binds, const QString &what)
{
    // By position, so a statement kept prepared never carries values over from a call that failed.
    for (int i = 0; i < binds.size(); ++i) query.bindValue(i, binds[i]);
    BeforeStatement(Stage::Step);
    try {
        TConnection::Exec(query, what);
    } catch (const EDBEngineError &e) {
        connection_->MarkLostIf(e);
        throw;
    }
}

TTableCursor::~TTableCursor() { *alive_ = false; }

QSqlQuery &TTableCursor::prepared(Page page)
{
    reconnectIfLost();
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
        case pgAt:  // as pgFromSkip, from the first row
            sql = select + QStringLiteral("WHERE %1 >= (SELECT %2 FROM %3 ORDER BY %4 LIMIT 1 OFFSET ?) ORDER BY %4 LIMIT ?")
                               .arg(keyTuple_, keyList_, table_, orderAsc_);
            break;
        case pgCount:
            sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2 < %3").arg(table_, keyTuple_, keyPlaceholders_);
            break;
        case pgFromSkip:
            // The rows skipped are read from the key's index only (the server would fetch each whole
            // row only to skip it): the first key wanted, then the rows from there.
            sql = select + QStringLiteral("WHERE %1 >= (SELECT %2 FROM %3 WHERE %1 >= %4 ORDER BY %5 LIMIT 1 OFFSET ?) "
                                          "ORDER BY %5 LIMIT ?")
                               .arg(keyTuple_, keyList_, table_, keyPlaceholders_, orderAsc_);
            break;
        case pgCountBetween:  // rows from the first key up to the second, less those from the second up to the first
            sql = QStringLiteral("SELECT (SELECT count(*) FROM %1 WHERE %2 >= %3 AND %2 < %3) - "
                                 "(SELECT count(*) FROM %1 WHERE %2 >= %3 AND %2 < %3)")
                      .arg(table_, keyTuple_, keyPlaceholders_);
            break;
        case pgChanges:
            // The functions behind pg_stat_user_tables' n_tup_ins, n_tup_upd and n_tup_del, called
            // directly: the view's joins cost a new session milliseconds. A missing table gives 0.
            sql = QStringLiteral("SELECT COALESCE(pg_stat_get_tuples_inserted(t.oid) + pg_stat_get_tuples_updated(t.oid) "
                                 "+ pg_stat_get_tuples_deleted(t.oid), 0)%1 "
                                 "FROM (SELECT to_regclass(quote_ident(?))::oid AS oid) t")
                      .arg(noKeptCount_ ? QString() : QStringLiteral(", (%1)").arg(keptCountSql()));
            changesReadKept_ = !noKeptCount_;
            break;
        }
        slot = std::make_unique<QSqlQuery>(prepare(sql));
    }
    return *slot;
}

TCursorRows TTableCursor::readRows(QSqlQuery &query, const QVariantList &binds, bool backwards)
{
    exec(query, binds, QStringLiteral("Table %1 cannot be read").arg(tableName_));
    TCursorRows rows;
    while (query.next()) rows.push_back(readRow(query));
    query.finish();  // releases the statement's read lock
    if (backwards) std::reverse(rows.begin(), rows.end());  // pages are handed on in cursor order
    return rows;
}

TCursorRow TTableCursor::readRow(QSqlQuery &query)
{
    const int keyCount = int(keyColumns_.size());
    const int columnCount = defs_.Count();
    TCursorRow row;
    row.key.reserve(keyCount);
    for (int i = 0; i < keyCount; ++i) row.key.append(query.value(i));
    row.values.reserve(columnCount);
    for (int i = 0; i < columnCount; ++i) row.values.push_back(query.value(keyCount + i));
    return row;
}

TCursorRows TTableCursor::First(int count) { return readRows(prepared(pgFirst), {count}); }

TCursorRows TTableCursor::Last(int count, qint64 skip)
{
    // Far from the end: from the nearest mark instead of walking skip rows; while the index is built,
    // only when the last mark walked so far is nearer than the end.
    if (skip > 0) {
        const bool indexed = takeIndex();
        const qint64 rows = indexed ? index_->count : building() ? building()->Count() : -1;
        const qint64 start = std::max<qint64>(0, rows - skip - count);
        const auto nearer = [&] {
            const auto mark = building()->WalkedMark(start);
            return mark && start - mark->before < skip;
        };
        if (rows >= 0 && (indexed || nearer())) return At(start, int(std::max<qint64>(0, rows - skip - start)));
    }
    return readRows(prepared(pgLast), {count, skip}, true);
}

TCursorRows TTableCursor::After(const TRecordKey &key, int count, qint64 skip)
{
    return readRows(prepared(pgAfter), key + QVariantList{count, skip});
}

TCursorRows TTableCursor::Before(const TRecordKey &key, int count, qint64 skip)
{
    if (count <= 0) return {};
    return readRows(prepared(pgBefore), key + QVariantList{count, skip}, true);
}

TCursorRows TTableCursor::From(const TRecordKey &key, int count)
{
    if (count <= 0) return {};
    return readRows(prepared(pgFrom), key + QVariantList{count});
}

TCursorRows TTableCursor::At(qint64 offset, int count)
{
    if (count <= 0) return {};
    // From the nearest mark before offset; while the index is built, from the last mark walked so
    // far (a view of the table as the finished index's, and dropped with it when another program's
    // change is seen).
    std::optional<TKeyIndex::Mark> mark;
    if (takeIndex()) {
        if (const TKeyIndex::Mark *m = index_->ForOffset(offset)) mark = *m;
    } else if (building()) {
        mark = building()->WalkedMark(offset);
    }
    if (mark) return readRows(prepared(pgFromSkip), mark->key + QVariantList{offset - mark->before, count});
    return readRows(prepared(pgAt), {offset, count});
}

qint64 TTableCursor::readCount(QSqlQuery &query, const QVariantList &binds)
{
    exec(query, binds, QStringLiteral("Table %1 cannot be read").arg(tableName_));
    const qint64 n = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return n;
}

qint64 TTableCursor::keptCount()
{
    if (noKeptCount_) return -1;
    // Not through prepare() and exec(): a database without the table of counts is no failure of ours.
    try {
        QSqlQuery q = connection_->Prepare(keptCountSql());
        q.bindValue(0, tableName_);
        TConnection::Exec(q, QStringLiteral("The kept row count cannot be read"));
        const qint64 rows = q.next() ? q.value(0).toLongLong() : -1;
        q.finish();
        return rows;
    } catch (const EDBEngineError &) {
        noKeptCount_ = true;
        return -1;
    }
}

qint64 TTableCursor::RecordCount()
{
    if (takeIndex()) return index_->count;
    if (TKeyIndexBuilder *build = building()) {
        if (const qint64 counted = build->Count(); counted >= 0) return counted;
        // The builder may still be connecting (on a server, a new session takes tens of ms). The kept
        // count is one indexed read here, and the builder checks it with its walk and tells a correction.
        if (const qint64 kept = keptCount(); kept >= 0) return kept;
        if (const qint64 counted = build->WaitCount(); counted >= 0) return counted;
    }
    QSqlQuery q = prepare(QStringLiteral("SELECT count(*) FROM %1").arg(table_));
    return readCount(q, {});
}

qint64 TTableCursor::CountInBackground()
{
    if (takeIndex()) return index_->count;
    startIndex();
    if (building())
        if (const qint64 counted = building()->Count(); counted >= 0) return counted;
    // Until the builder has one: the count the database keeps (the builder checks it with its walk and
    // tells a correction). The server's came with the last change check; SQLite's is one quick read.
    return connection_->Engine() == TEngine::PostgreSQL ? kept_ : keptCount();
}

qint64 TTableCursor::CountBefore(const TRecordKey &key)
{
    if (takeIndex())
        if (const TKeyIndex::Mark *mark = index_->NearKey(key))
            return mark->before + readCount(prepared(pgCountBetween), mark->key + key + key + mark->key);
    return readCount(prepared(pgCount), key);
}

TCursorRow TTableCursor::writeOne(const QString &sql, const QVariantList &binds, const TRecordKey *conflictKey,
                                  const QString &what)
{
    // IMMEDIATE takes the write lock first (waiting out the busy timeout), so nothing is half-written.
    reconnectIfLost();
    BeforeStatement(Stage::Step);
    connection_->BeginWrite(what);
    QSqlQuery q;  // outlives the rollback: a server frees its statement only outside a failed transaction
    try {
        q = prepare(sql);
        exec(q, binds, what);
        TCursorRows written;
        while (q.next()) written.push_back(readRow(q));
        if (q.lastError().isValid()) throw EDBEngineError(what + QStringLiteral(": ") + TConnection::ErrorText(q));
        q.finish();
        if (written.size() != 1) {
            if (!conflictKey) throw EDBEngineError(what + QStringLiteral(": no row was written"));
            std::optional<TCursorRow> current;
            TCursorRows rows = readRows(prepared(pgFrom), *conflictKey + QVariantList{1});
            if (!rows.empty() && rows.front().key == *conflictKey) current = std::move(rows.front());
            const QString why = current ? QStringLiteral("the record was changed by another user")
                                        : QStringLiteral("the record was deleted by another user");
            throw ERecordConflict(what + QStringLiteral(": ") + why, std::move(current));
        }
        BeforeStatement(Stage::Step);
        connection_->Commit(what);
        return std::move(written.front());
    } catch (...) {
        connection_->Rollback();
        throw;
    }
}

void TTableCursor::rethrowWriteError(const EDBEngineError &e, const std::vector<QVariant> &values) const
{
    if (e.ErrorCode() != SQLITE_CONSTRAINT_PRIMARYKEY && e.ErrorCode() != SQLITE_CONSTRAINT_UNIQUE) throw e;
    // SQLite names the columns as "table.column, table.column"; the table's name may hold dots itself.
    const QString message = e.Message();
    const qsizetype at = message.indexOf(QLatin1String("constraint failed: "));
    QStringList columns;
    if (at >= 0) {
        columns = message.mid(at + 19).split(QStringLiteral(", "));
    } else if (connection_->Engine() == TEngine::PostgreSQL && message.contains(QLatin1String("_pkey"))) {
        for (const QString &k : keyColumns_) columns << k.mid(1, k.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    } else {
        throw e;
    }
    QStringList parts;
    const QString prefix = tableName_ + QLatin1Char('.');
    for (QString column : columns) {
        if (column.startsWith(prefix)) column.remove(0, prefix.size());
        const int index = defs_.IndexOf(column);
        if (index < 0 || size_t(index) >= values.size()) throw e;
        parts << column + QLatin1Char(' ') + shownValue(values[index]);
    }
    throw EDBEngineError(QStringLiteral("A record with %1 already exists.").arg(parts.join(QStringLiteral(" and "))),
                         e.ErrorCode());
}

TCursorRow TTableCursor::Insert(const std::vector<QVariant> &values, const std::vector<bool> &modified)
{
    QStringList columns, marks;
    QVariantList binds;
    for (int i = 0; i < defs_.Count(); ++i)
        if (modified[i]) {
            columns << TConnection::Quote(defs_[i].Name);
            marks << QStringLiteral("?");
            binds.push_back(values[i]);
        }
    const QString sql = columns.isEmpty()
        ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(table_, selectList_)
        : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
              .arg(table_, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), selectList_);
    TCursorRow row;
    try {
        row = writeOne(sql, binds, nullptr, QStringLiteral("Cannot insert the record"));
    } catch (const EDBEngineError &e) {
        rethrowWriteError(e, values);
    }
    ownWrite(nullptr, &row.key);
    return row;
}

TCursorRow TTableCursor::Update(const TRecordKey &key, const std::vector<QVariant> &original,
                                const std::vector<QVariant> &values, const std::vector<bool> &modified)
{
    QStringList sets, unchanged;
    QVariantList binds, compared;
    for (int i = 0; i < defs_.Count(); ++i)
        if (modified[i]) {
            const QString column = TConnection::Quote(defs_[i].Name);
            sets << column + QStringLiteral(" = ?");
            binds.push_back(values[i]);
            unchanged << column + same_;
            compared.push_back(original[i]);
        }
    if (sets.isEmpty()) throw EDBEngineError(QStringLiteral("Cannot post the record: nothing was changed"));
    binds += key;
    binds += compared;
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = %4 AND %5 RETURNING %6")
                            .arg(table_, sets.join(QStringLiteral(", ")), keyTuple_, keyPlaceholders_,
                                 unchanged.join(QStringLiteral(" AND ")), selectList_);
    TCursorRow row;
    try {
        row = writeOne(sql, binds, &key, QStringLiteral("Cannot post the record"));
    } catch (const EDBEngineError &e) {
        rethrowWriteError(e, values);
    }
    if (row.key == key) ownWrite(nullptr, nullptr);
    else ownWrite(&key, &row.key);
    return row;
}

void TTableCursor::Delete(const TRecordKey &key, const std::vector<QVariant> &original)
{
    QStringList unchanged;
    QVariantList binds = key;
    for (int i = 0; i < defs_.Count(); ++i) {
        unchanged << TConnection::Quote(defs_[i].Name) + same_;
        binds.push_back(original[i]);
    }
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = %3 AND %4 RETURNING %5")
                            .arg(table_, keyTuple_, keyPlaceholders_, unchanged.join(QStringLiteral(" AND ")), selectList_);
    writeOne(sql, binds, &key, QStringLiteral("Cannot delete the record"));
    ownWrite(&key, nullptr);
}

// ---- finding ----------------------------------------------------------------------------------------

namespace {
// Whether a number's text could hold text at all: a word never appears in one, and turning every
// float into text is the dearest part of a search through a million rows.
bool couldBeInNumber(const QString &text, TFieldType type)
{
    // Digits and signs; a float's point and exponent, and "Inf", "Infinity", "NaN".
    const QLatin1String chars = type == ftInteger ? QLatin1String("0123456789+-") : QLatin1String("0123456789+-.eEiInNfFtTyYaA");
    return std::all_of(text.begin(), text.end(), [&](QChar c) { return chars.contains(c); });
}
}

std::optional<TRecordKey> TTableCursor::Find(const TRecordKey *after, bool forward, const std::vector<int> &columns,
                                             const QString &text, const TRecordKey *until)
{
    if (text.isEmpty()) return std::nullopt;
    const bool postgres = connection_->Engine() == TEngine::PostgreSQL;
    // The text is a value, never SQL: only LIKE's own wildcards and its escape character need escaping.
    auto pattern = [](QString t) {
        t.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        t.replace(QLatin1Char('%'), QLatin1String("\\%"));
        t.replace(QLatin1Char('_'), QLatin1String("\\_"));
        return QLatin1Char('%') + t + QLatin1Char('%');
    };
    // A float's text has the point the grid shows in the locale's form; the database writes ".".
    const QString point = QLocale().decimalPoint();
    const QString floatText = point == QLatin1String(".") ? text : QString(text).replace(point, QLatin1String("."));
    const QString floatPattern = pattern(floatText);
    static const QRegularExpression digitsThenPoint(QStringLiteral("^[0-9]+\\.[0-9]*$"));
    // The least |x| whose text can hold the words, or -1 when there is none (see below).
    const double floatLeast = digitsThenPoint.match(floatText).hasMatch() ? floatText.toDouble() : -1;
    const QString like = postgres ? QStringLiteral(" ILIKE ? ESCAPE E'\\\\'") : QStringLiteral(" LIKE ? ESCAPE '\\'");

    QStringList tests;
    QVariantList binds;
    std::vector<int> seen;
    for (const int column : columns) {
        if (column < 0 || column >= defs_.Count() || std::find(seen.begin(), seen.end(), column) != seen.end()) continue;
        seen.push_back(column);
        const TFieldDef &def = defs_[column];
        if (def.DataType == ftGraphic || def.DataType == ftBlob) continue;  // no text to look in
        if ((def.DataType == ftInteger && !couldBeInNumber(text, ftInteger)) ||
            (def.DataType == ftFloat && !couldBeInNumber(floatText, ftFloat)))
            continue;
        const QString name = TConnection::Quote(def.Name);
        QString textOf;
        if (postgres) {
            textOf = QStringLiteral("CAST(%1 AS text)").arg(name);  // also a string of a type that has no ILIKE
        } else if (def.DataType == ftString || def.DataType == ftMemo) {
            textOf = name;
        } else if (def.DataType == ftFloat) {
            // A whole number as the grid shows it: "30", not SQLite's "30.0".
            textOf = QStringLiteral("CASE WHEN %1 = CAST(%1 AS INTEGER) AND abs(%1) < 1e15 THEN "
                                    "CAST(CAST(%1 AS INTEGER) AS TEXT) ELSE CAST(%1 AS TEXT) END")
                         .arg(name);
        } else {
            textOf = QStringLiteral("CAST(%1 AS TEXT)").arg(name);
        }
        if (def.DataType == ftFloat && floatLeast >= 0) {
            // Digits before a point ("999.25") are in the text of x only when |x| is at least that
            // number, since its whole part ends with those digits; unless x is written with an exponent
            // (below 1e-4 or from 1e15 on, on both engines). The cheap test spares most values their
            // conversion to text, which is what a search of a float column costs.
            tests << QStringLiteral("((abs(%1) >= ? OR abs(%1) < 1e-4 OR abs(%1) >= 1e15) AND %2%3)").arg(name, textOf, like);
            binds.push_back(floatLeast);
            binds.push_back(floatPattern);
            continue;
        }
        tests << textOf + like;
        binds.push_back(def.DataType == ftFloat ? floatPattern : pattern(text));
    }
    if (tests.isEmpty()) return std::nullopt;

    QStringList where;
    QVariantList values;
    if (after) {
        where << keyTuple_ + (forward ? QStringLiteral(" > ") : QStringLiteral(" < ")) + keyPlaceholders_;
        values += *after;
    }
    if (until) {
        where << keyTuple_ + (forward ? QStringLiteral(" <= ") : QStringLiteral(" >= ")) + keyPlaceholders_;
        values += *until;
    }
    where << QLatin1Char('(') + tests.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    values += binds;
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 LIMIT 1")
                            .arg(keyList_, table_, where.join(QStringLiteral(" AND ")), forward ? orderAsc_ : orderDesc_);

    const QString what = QStringLiteral("Table %1 cannot be searched").arg(tableName_);
    QSqlQuery query = prepare(sql);
    exec(query, values, what);
    std::optional<TRecordKey> found;
    if (query.next()) {
        TRecordKey key;
        for (int i = 0; i < int(keyColumns_.size()); ++i) key.append(query.value(i));
        found = std::move(key);
    } else if (query.lastError().isValid()) {
        const EDBEngineError error(what + QStringLiteral(": ") + TConnection::ErrorText(query));
        query.finish();
        connection_->MarkLostIf(error);
        throw error;
    }
    query.finish();  // releases the statement's read lock
    return found;
}
