#include "TableCursor.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QSqlError>
#include <sqlite3.h>  // the codes of failures, which both engines speak

#include "Exception.h"
#include "Fields.h"
#include "Wait.h"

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
    : connection_(std::move(connection)), dialect_(connection_->Dialect()), table_(TConnection::Quote(tableName)),
      tableName_(tableName)
{
    run([&] { open(); });
}

void TTableCursor::open()
{
    // Columns by a bound query: the table name is a value here, never SQL text. Each row: name,
    // declared type, place in the primary key (0: none), not null, and whether the database keeps
    // row counts that we may read (a statement spared on a new session).
    QSqlQuery columns = connection_->Prepare(dialect_.ColumnsSql(), readFailure());
    columns.addBindValue(tableName_);
    connection_->Exec(columns, readFailure());
    QList<QPair<int, QString>> key;
    while (columns.next()) {
        TFieldDef def = FieldDefFromDeclaredType(columns.value(0).toString(), columns.value(1).toString());
        def.Required = columns.value(3).toInt() != 0;
        if (const int pk = columns.value(2).toInt(); pk > 0) key.append({pk, TConnection::Quote(def.Name)});
        quotedColumns_ << TConnection::Quote(def.Name);
        defs_.Add(def);
        keptCounts_ = columns.value(4).toInt() != 0;
    }
    columns.finish();
    if (defs_.Count() == 0)
        throw EDBEngineError(QStringLiteral("Table %1 not found in %2 (alias %3)")
                                 .arg(tableName_, dialect_.DatabaseText(connection_->Alias()), connection_->Alias().name));
    std::sort(key.begin(), key.end());
    for (const auto &k : key) keyColumns_ << k.second;
    if (keyColumns_.isEmpty()) keyColumns_ << dialect_.KeyWithoutPrimaryKey(*connection_, tableName_);
    // A view's keys can be kept in memory for a key of one column of numbers (SQLite's rowid is one).
    keyFits_ = key.isEmpty() && keyColumns_.front() == QLatin1String("rowid");
    for (int i = 0; i < defs_.Count() && key.size() == 1; ++i)
        if (quotedColumns_[i] == keyColumns_.front())
            keyFits_ = defs_[i].DataType == ftInteger || defs_[i].DataType == ftFloat;

    keyList_ = keyColumns_.join(QStringLiteral(", "));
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
    same_ = dialect_.SameValue();
    useView(view_);

    TKeyIndexQueries queries;
    queries.keyCount = int(keyColumns_.size());
    queries.count = QStringLiteral("SELECT count(*) FROM %1").arg(table_);
    queries.first = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT 1").arg(keyList_, table_, orderAsc_);
    queries.next = QStringLiteral("SELECT %1 FROM %2 WHERE %3 >= %4 ORDER BY %5 LIMIT 1 OFFSET %6")
                       .arg(keyList_, table_, keyTuple_, keyPlaceholders_, orderAsc_)
                       .arg(TKeyIndex::Stretch);
    queries.countFrom = QStringLiteral("SELECT count(*) FROM %1 WHERE %2 >= %3").arg(table_, keyTuple_, keyPlaceholders_);
    queries.storedCount = keptCounts_ ? KeptCountSql() : QString();  // none there, or none we may read
    queries.tableName = tableName_;
    index_ = std::make_unique<TTableIndex>(connection_->Alias(), std::move(queries), tellCount());
    dataVersion_ = changeCounter();
}

std::function<void()> TTableCursor::tellCount()
{
    // The builder's word comes on its own thread: the GUI thread's loop carries it to the dataset.
    return [this, alive = alive_] {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(app, [this, alive, app] {
            Waiting::WhenIdle(app, [this, alive] {
                if (*alive) countMayHaveCome();
            });
        }, Qt::QueuedConnection);
    };
}

TTableCursor::~TTableCursor()
{
    *alive_ = false;
    // The statements and the builds belong to the connection's thread, and go there, behind any work
    // still queued, without waiting.
    struct OnThread
    {
        std::vector<Segment> segments;
        std::unique_ptr<QSqlQuery> changes, byKey;
        std::unique_ptr<TTableIndex> index;
        std::unique_ptr<TViewStore> store;
        std::unordered_map<int, std::unique_ptr<QSqlQuery>> byKeys;
        std::array<std::unique_ptr<Statement>, 2> probes;
        std::unique_ptr<QSqlQuery> inFilter;
    };
    auto leaving = std::make_shared<OnThread>(OnThread{std::move(segments_), std::move(changes_), std::move(byKey_),
                                                       std::move(index_), std::move(store_), std::move(byKeys_),
                                                       std::move(probes_), std::move(inFilter_)});
    connection_->Post([leaving]() mutable { leaving.reset(); });
}

void TTableCursor::countMayHaveCome()
{
    // Called twice by a build: when the count is in, and when the index is built (or has failed).
    const bool known = run([&] {
        qint64 rows = 0;
        return countsKnown(rows);
    });
    if (known && CountReady) CountReady();
}

qint64 TTableCursor::changeCounter()
{
    // The counter, and in the same statement the kept count, which is current at once.
    QSqlQuery &q = prepared(changes_, dialect_.ChangeCounterSql(keptCounts_));
    exec(q, keptCounts_ ? QVariantList{tableName_, tableName_} : QVariantList{tableName_},
         readFailure());
    const bool read = q.next();
    const qint64 counter = read ? q.value(0).toLongLong() : 0;
    kept_ = read && keptCounts_ && !q.value(1).isNull() ? q.value(1).toLongLong() : -1;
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

bool TTableCursor::Changed(bool wait) { return run([&] { return changed(wait); }); }

bool TTableCursor::changed(bool wait)
{
    BeforeStatement(Stage::Check);
    // An idle look fails at once, rather than after the read wait, while another program holds a lock.
    dialect_.SetNoWait(*connection_, !wait);
    struct RestoreWait
    {
        TTableCursor *c;
        bool wait;
        ~RestoreWait()
        {
            if (!wait) c->dialect_.SetNoWait(*c->connection_, false);
        }
    } restore{this, wait};
    const qint64 version = changeCounter();
    bool changed = version != dataVersion_;
    if (dialect_.OwnWritesMoveCounter()) {
        // The counter shows our own writes too, some time after they commit: only more than those is
        // someone else's. Less than the last reading means the statistics were reset.
        const qint64 expected = dataVersion_ + ownWrites_;
        changed = version > expected || version < dataVersion_;
        if (version < expected && !changed) return false;  // ours not shown yet: look again later
    }
    dataVersion_ = version;
    ownWrites_ = 0;
    if (changed) {
        index_->Drop();
        for (Segment &segment : segments_)
            if (segment.index) segment.index->Drop();
        if (store_) store_->Drop();  // built again at the next count asked for
    }
    return changed;
}

// ---- statements -------------------------------------------------------------------------------------

// ---- the view ----------------------------------------------------------------------------------------

std::optional<TRecordKey> TTableCursor::SetView(const TCursorView &view, const TRecordKey *keep)
{
    const auto column = [&](int c) { return c >= 0 && c < defs_.Count(); };
    if (view.Ordered() && !column(view.orderColumn))
        throw EDatabaseError(QStringLiteral("Table %1 has no column %2 to sort by").arg(tableName_).arg(view.orderColumn));
    if (view.Ordered() && (defs_[view.orderColumn].DataType == ftGraphic || defs_[view.orderColumn].DataType == ftBlob))
        throw EDatabaseError(QStringLiteral("Table %1 cannot be sorted by %2: it holds pictures")
                                 .arg(tableName_, defs_[view.orderColumn].Name));
    for (const TCursorView::Equal &e : view.equal)
        if (!column(e.column))
            throw EDatabaseError(QStringLiteral("Table %1 has no column %2 to filter by").arg(tableName_).arg(e.column));
    return run([&]() -> std::optional<TRecordKey> {
        const std::optional<TRecordKey> kept = keep ? std::optional(tableKey(*keep)) : std::nullopt;
        useView(view);
        if (!kept) return std::nullopt;
        // The row by the table's key, if the new filter keeps it: its key in the new view.
        Sql sql;
        sql += QStringLiteral("SELECT %1 FROM %2 WHERE %3 = %4").arg(viewKeyList_, table_, keyTuple_, keyPlaceholders_);
        for (const QVariant &v : *kept) sql.params.emplace_back(v);
        const Sql filter = filterFor(view);
        if (!filter.text.isEmpty()) sql += QStringLiteral(" AND ("), sql += filter, sql += QStringLiteral(")");
        Statement statement{prepare(sql.text, readFailure()), std::move(sql.params)};
        exec(statement, {}, readFailure());
        std::optional<TRecordKey> key;
        if (statement.query.next()) {
            key.emplace();
            for (int i = 0; i < orderValues_ + int(keyColumns_.size()); ++i) key->append(statement.query.value(i));
        }
        statement.query.finish();
        return key;
    });
}

void TTableCursor::useView(const TCursorView &view)
{
    view_ = view;
    orderValues_ = view.Ordered() ? 1 : 0;
    viewKeyList_ = view.Ordered() ? TConnection::Quote(defs_[view.orderColumn].Name) + QStringLiteral(", ") + keyList_ : keyList_;
    selectList_ = viewKeyList_ + QStringLiteral(", ") + quotedColumns_.join(QStringLiteral(", "));
    segments_ = segmentsFor(view);  // their statements go with the old ones, here on the connection's thread
    byKey_.reset();
    byKeys_.clear();
    for (auto &probe : probes_) probe.reset();
    inFilter_.reset();
    store_.reset();
    if (plain()) return;
    if (keyFits_) {
        // Built once a count is asked for without waiting, as the key index is.
        store_ = std::make_unique<TViewStore>(connection_->Alias(), viewKeysQueries(), tellCount());
        return;
    }
    indexRuns();
}

void TTableCursor::indexRuns()
{
    // Each run gets a key index of its own, walked in its order with the view's condition bound.
    for (Segment &segment : segments_) {
        const QString columns = segment.tuple.mid(1, segment.tuple.size() - 2);
        const QString where = segment.where.text.isEmpty() ? QString() : QStringLiteral(" WHERE ") + segment.where.text;
        const QString keyed = (segment.where.text.isEmpty() ? QStringLiteral(" WHERE ") : where + QStringLiteral(" AND ")) +
                              segment.tuple + QLatin1Char(' ') + segment.after.trimmed() + QStringLiteral("= (") +
                              QStringList(segment.keyCount, QStringLiteral("?")).join(QStringLiteral(", ")) + QLatin1Char(')');
        TKeyIndexQueries queries;
        queries.keyCount = segment.keyCount;
        queries.count = QStringLiteral("SELECT count(*) FROM %1%2").arg(table_, where);
        queries.first = QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT 1").arg(columns, table_, where, segment.asc);
        queries.next = QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT 1 OFFSET %5")
                           .arg(columns, table_, keyed, segment.asc)
                           .arg(TKeyIndex::Stretch);
        queries.countFrom = QStringLiteral("SELECT count(*) FROM %1%2").arg(table_, keyed);
        queries.tableName = tableName_;
        for (const auto &param : segment.where.params) queries.fixed.append(std::get<QVariant>(param));
        segment.index = std::make_unique<TTableIndex>(connection_->Alias(), std::move(queries), tellCount());
    }
}

qint64 TTableCursor::runCount(size_t segment)
{
    if (TTableIndex *index = indexOf(segment))
        if (const TKeyIndex *built = index->Take()) return built->count;
    return countOf(segment, pgCountAll, {});
}

bool TTableCursor::countsKnown(qint64 &rows)
{
    rows = 0;
    if (TViewKeys *keys = viewKeys()) return rows = keys->Count(), true;
    if (store_) return false;
    for (size_t s = 0; s < segments_.size(); ++s) {
        TTableIndex *index = indexOf(s);
        if (!index) return false;
        if (const TKeyIndex *built = index->Take()) {
            rows += built->count;
        } else if (TKeyIndexBuilder *build = index->Building(); build && build->Count() >= 0) {
            rows += build->Count();
        } else {
            return false;
        }
    }
    return true;
}

TTableCursor::Sql &TTableCursor::Sql::operator+=(const Sql &more)
{
    text += more.text;
    params.insert(params.end(), more.params.begin(), more.params.end());
    return *this;
}

TTableCursor::Sql &TTableCursor::Sql::operator+=(const QString &more)
{
    text += more;
    return *this;
}

TTableCursor::Sql TTableCursor::filterFor(const TCursorView &view) const
{
    Sql filter;
    const auto and_ = [&] {
        if (!filter.text.isEmpty()) filter += QStringLiteral(" AND ");
    };
    for (const TCursorView::Equal &e : view.equal) {
        and_();
        // "=" rather than the null-safe test, so that the database can use an index on the column.
        const QString name = TConnection::Quote(defs_[e.column].Name);
        if (e.value.isNull()) {
            filter += name + QStringLiteral(" IS NULL");
        } else {
            filter += name + QStringLiteral(" = ?");
            filter.params.emplace_back(e.value);
        }
    }
    if (!view.containsText.isEmpty()) {
        and_();
        const Sql tests = textTests(view.containsColumns, view.containsText);
        if (tests.text.isEmpty()) filter += QStringLiteral("1 = 0");  // no column can hold the text
        else filter += tests;
    }
    return filter;
}

std::vector<TTableCursor::Segment> TTableCursor::segmentsFor(const TCursorView &view) const
{
    const Sql filter = filterFor(view);
    const auto rowsWhere = [&](const QString &test) {
        Sql where;
        where += test;
        if (!filter.text.isEmpty()) {
            if (!where.text.isEmpty()) where += QStringLiteral(" AND ");
            where += QStringLiteral("(");
            where += filter;
            where += QStringLiteral(")");
        }
        return where;
    };
    const QString after = view.descending ? QStringLiteral(" < ") : QStringLiteral(" > ");
    const QString before = view.descending ? QStringLiteral(" > ") : QStringLiteral(" < ");
    const int keys = int(keyColumns_.size());
    const auto keyOrder = [&](bool descending) {
        QStringList terms;
        for (const QString &k : keyColumns_) terms << k + (descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
        return terms.join(QStringLiteral(", "));
    };
    std::vector<Segment> segments;
    const auto add = [&](Sql where, QString tuple, int keyFrom, int keyCount, QString asc, QString desc,
                         QString test = QString()) {
        Segment &s = segments.emplace_back();
        s.where = std::move(where);
        s.test = std::move(test);
        s.tuple = std::move(tuple);
        s.keyFrom = keyFrom;
        s.keyCount = keyCount;
        s.asc = std::move(asc);
        s.desc = std::move(desc);
        s.after = after;
        s.before = before;
    };
    if (!view.Ordered()) {
        add(rowsWhere(QString()), keyTuple_, 0, keys, orderAsc_, orderDesc_);
        return segments;
    }
    // Each engine keeps empty values at its own end of an index; read apart from the others, both
    // runs are in an order that an index on the column gives.
    const TFieldDef &def = defs_[view.orderColumn];
    const QString column = TConnection::Quote(def.Name);
    const auto valueOrder = [&](bool descending) {
        return column + (descending ? QStringLiteral(" DESC, ") : QStringLiteral(" ASC, ")) + keyOrder(descending);
    };
    const QString valueTuple = QLatin1Char('(') + column + QStringLiteral(", ") + keyList_ + QLatin1Char(')');
    if (def.Required) {
        add(rowsWhere(QString()), valueTuple, 0, keys + 1, valueOrder(view.descending), valueOrder(!view.descending));
        return segments;
    }
    const auto empties = [&] {
        add(rowsWhere(column + QStringLiteral(" IS NULL")), keyTuple_, 1, keys, keyOrder(view.descending),
            keyOrder(!view.descending), column + QStringLiteral(" IS NULL"));
    };
    const auto values = [&] {
        add(rowsWhere(column + QStringLiteral(" IS NOT NULL")), valueTuple, 0, keys + 1, valueOrder(view.descending),
            valueOrder(!view.descending), column + QStringLiteral(" IS NOT NULL"));
    };
    if (view.descending) values(), empties();
    else empties(), values();
    if (connection_->Dialect().EmptiesSortFirst()) {
        add(rowsWhere(QString()), valueTuple, 0, keys + 1, valueOrder(view.descending), valueOrder(!view.descending));
        segments.front().whole = std::make_unique<Segment>(std::move(segments.back()));
        segments.pop_back();
    }
    return segments;
}

size_t TTableCursor::segmentOf(const TRecordKey &key) const
{
    if (segments_.size() == 1 || key.isEmpty()) return 0;
    const bool empty = key.front().isNull();
    return empty == !view_.descending ? 0 : 1;  // the empty run first ascending, last descending
}

QVariantList TTableCursor::compared(size_t segment, const TRecordKey &key) const
{
    const Segment &s = segments_[segment];
    return key.mid(s.keyFrom, s.keyCount);
}

TTableCursor::Sql TTableCursor::pageSql(const Segment &segment, Page page) const
{
    // Arguments by number: the key's values first, then the page's counts, as each call passes them.
    const int n = segment.keyCount;
    const auto arg = [](int i) {
        Sql s;
        s.text = QStringLiteral("?");
        s.params.emplace_back(i);
        return s;
    };
    const auto key = [&](int from) {
        Sql s;
        s += QStringLiteral("(");
        for (int i = 0; i < n; ++i) {
            if (i) s += QStringLiteral(", ");
            s += arg(from + i);
        }
        s += QStringLiteral(")");
        return s;
    };
    const QString tupleColumns = segment.tuple.mid(1, segment.tuple.size() - 2);
    // " WHERE " the segment's rows, and test when given.
    const auto where = [&](const std::optional<Sql> &test) {
        Sql s;
        const bool rows = !segment.where.text.isEmpty();
        if (rows) {
            s += QStringLiteral(" WHERE ");
            s += segment.where;
        }
        if (test) {
            s += rows ? QStringLiteral(" AND ") : QStringLiteral(" WHERE ");
            s += *test;
        }
        return s;
    };
    const auto compare = [&](const QString &op, const Sql &right) {
        Sql s;
        s += segment.tuple + op;
        s += right;
        return s;
    };
    const QString from = segment.after.trimmed() + QLatin1Char('=');  // ">=" (or "<=" descending)
    const QString select = QStringLiteral("SELECT %1 FROM %2").arg(selectList_, table_);
    const QString asc = QStringLiteral(" ORDER BY ") + segment.asc, desc = QStringLiteral(" ORDER BY ") + segment.desc;
    const QString counted = QStringLiteral("SELECT count(*) FROM ") + table_;
    Sql sql;
    switch (page) {
    case pgFirst:
        sql += select, sql += where({}), sql += asc + QStringLiteral(" LIMIT "), sql += arg(0);
        break;
    case pgSkip:
        sql += select, sql += where({}), sql += asc + QStringLiteral(" LIMIT "), sql += arg(0);
        sql += QStringLiteral(" OFFSET "), sql += arg(1);
        break;
    case pgLast:
        sql += select, sql += where({}), sql += desc + QStringLiteral(" LIMIT "), sql += arg(0);
        sql += QStringLiteral(" OFFSET "), sql += arg(1);
        break;
    case pgAfter:
    case pgBefore:
        sql += select, sql += where(compare(page == pgAfter ? segment.after : segment.before, key(0)));
        sql += (page == pgAfter ? asc : desc) + QStringLiteral(" LIMIT "), sql += arg(n);
        sql += QStringLiteral(" OFFSET "), sql += arg(n + 1);
        break;
    case pgFrom:
        sql += select, sql += where(compare(QLatin1Char(' ') + from + QLatin1Char(' '), key(0)));
        sql += asc + QStringLiteral(" LIMIT "), sql += arg(n);
        break;
    case pgAt: {  // as pgFromSkip, from the first row
        Sql first;
        first += QStringLiteral("(SELECT %1 FROM %2").arg(tupleColumns, table_), first += where({});
        first += asc + QStringLiteral(" LIMIT 1 OFFSET "), first += arg(0), first += QStringLiteral(")");
        sql += select, sql += where(compare(QLatin1Char(' ') + from + QLatin1Char(' '), first));
        sql += asc + QStringLiteral(" LIMIT "), sql += arg(1);
        break;
    }
    case pgFromSkip: {
        // The rows skipped are read from the key's index only (the server would fetch each whole
        // row only to skip it): the first key wanted, then the rows from there.
        Sql first;
        first += QStringLiteral("(SELECT %1 FROM %2").arg(tupleColumns, table_);
        first += where(compare(QLatin1Char(' ') + from + QLatin1Char(' '), key(0)));
        first += asc + QStringLiteral(" LIMIT 1 OFFSET "), first += arg(n), first += QStringLiteral(")");
        sql += select, sql += where(compare(QLatin1Char(' ') + from + QLatin1Char(' '), first));
        sql += asc + QStringLiteral(" LIMIT "), sql += arg(n + 1);
        break;
    }
    case pgCount: sql += counted, sql += where(compare(segment.before, key(0))); break;
    case pgCountAfter: sql += counted, sql += where(compare(segment.after, key(0))); break;
    case pgCountAll: sql += counted, sql += where({}); break;
    case pgCountBetween: {  // rows from the first key up to the second, less those from the second up to the first
        const auto between = [&](int low, int high) {
            Sql test = compare(QLatin1Char(' ') + from + QLatin1Char(' '), key(low));
            test += QStringLiteral(" AND ");
            test += compare(segment.before, key(high));
            Sql s;
            s += QStringLiteral("(") + counted, s += where(test), s += QStringLiteral(")");
            return s;
        };
        sql += QStringLiteral("SELECT "), sql += between(0, n), sql += QStringLiteral(" - "), sql += between(n, 0);
        break;
    }
    case pgPages: break;
    }
    return sql;
}

TTableCursor::Statement &TTableCursor::prepared(Segment &segment, Page page)
{
    reconnectIfLost();
    std::unique_ptr<Statement> &slot = segment.pages[page];
    if (!slot) {
        Sql sql = pageSql(segment, page);
        slot = std::make_unique<Statement>(Statement{prepare(sql.text, readFailure()), std::move(sql.params)});
    }
    return *slot;
}

QSqlQuery &TTableCursor::prepared(std::unique_ptr<QSqlQuery> &slot, const QString &sql)
{
    reconnectIfLost();
    if (!slot) slot = std::make_unique<QSqlQuery>(prepare(sql, readFailure()));
    return *slot;
}

void TTableCursor::reconnectIfLost()
{
    connection_->ReconnectIfLost();
    if (generation_ == connection_->Generation()) return;
    // Prepared on the session that was lost.
    for (Segment &segment : segments_) {
        for (auto &page : segment.pages) page.reset();
        if (segment.whole)
            for (auto &page : segment.whole->pages) page.reset();
    }
    changes_.reset();
    byKey_.reset();
    byKeys_.clear();
    for (auto &probe : probes_) probe.reset();
    inFilter_.reset();
    generation_ = connection_->Generation();
}

QString TTableCursor::readFailure() const { return QStringLiteral("Table %1 cannot be read").arg(tableName_); }

QSqlQuery TTableCursor::prepare(const QString &sql, const QString &what)
{
    reconnectIfLost();
    BeforeStatement(Stage::Prepare);
    return connection_->Prepare(sql, what);
}

void TTableCursor::exec(QSqlQuery &query, const QVariantList &binds, const QString &what)
{
    // By position, so a statement kept prepared never carries values over from a call that failed.
    for (int i = 0; i < binds.size(); ++i) query.bindValue(i, binds[i]);
    BeforeStatement(Stage::Step);
    connection_->Exec(query, what);
}

void TTableCursor::exec(Statement &statement, const QVariantList &args, const QString &what)
{
    QVariantList binds;
    binds.reserve(qsizetype(statement.params.size()));
    for (const auto &param : statement.params)
        binds.append(std::holds_alternative<int>(param) ? args.at(std::get<int>(param)) : std::get<QVariant>(param));
    exec(statement.query, binds, what);
}

TCursorRows TTableCursor::readRows(Statement &statement, const QVariantList &args, bool backwards)
{
    exec(statement, args, readFailure());
    TCursorRows rows;
    while (statement.query.next()) rows.push_back(readRow(statement.query));
    statement.query.finish();  // releases the statement's read lock
    if (backwards) std::reverse(rows.begin(), rows.end());  // pages are handed on in cursor order
    return rows;
}

TCursorRows TTableCursor::readRows(QSqlQuery &query, const QVariantList &binds, bool backwards)
{
    exec(query, binds, readFailure());
    TCursorRows rows;
    while (query.next()) rows.push_back(readRow(query));
    query.finish();  // releases the statement's read lock
    if (backwards) std::reverse(rows.begin(), rows.end());  // pages are handed on in cursor order
    return rows;
}

TCursorRow TTableCursor::readRow(QSqlQuery &query)
{
    const int keyCount = orderValues_ + int(keyColumns_.size());
    const int columnCount = defs_.Count();
    TCursorRow row;
    row.key.reserve(keyCount);
    for (int i = 0; i < keyCount; ++i) row.key.append(query.value(i));
    row.values.reserve(columnCount);
    for (int i = 0; i < columnCount; ++i) row.values.push_back(query.value(keyCount + i));
    return row;
}

qint64 TTableCursor::readCount(QSqlQuery &query, const QVariantList &binds)
{
    exec(query, binds, readFailure());
    const qint64 n = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return n;
}

qint64 TTableCursor::keptCount()
{
    if (!keptCounts_) return -1;
    // Not through prepare() and exec(): a database without the table of counts is no failure of ours.
    try {
        QSqlQuery q = connection_->Prepare(KeptCountSql());
        q.bindValue(0, tableName_);
        connection_->Exec(q, QStringLiteral("The kept row count cannot be read"));
        const qint64 rows = q.next() && !q.value(0).isNull() ? q.value(0).toLongLong() : -1;
        q.finish();
        return rows;
    } catch (const EDBEngineError &) {
        keptCounts_ = false;
        return -1;
    }
}

// ---- pages ------------------------------------------------------------------------------------------

TCursorRows TTableCursor::read(size_t segment, Page page, const QVariantList &args, bool backwards)
{
    return readRows(prepared(segments_[segment], page), args, backwards);
}

qint64 TTableCursor::countOf(size_t segment, Page page, const QVariantList &args)
{
    Statement &statement = prepared(segments_[segment], page);
    exec(statement, args, readFailure());
    const qint64 n = statement.query.next() ? statement.query.value(0).toLongLong() : 0;
    statement.query.finish();
    return n;
}

void TTableCursor::forwardFrom(size_t segment, TCursorRows &rows, int count, qint64 &skip)
{
    for (size_t s = segment; s < segments_.size() && int(rows.size()) < count; ++s) {
        const int need = count - int(rows.size());
        TCursorRows got = skip > 0 ? read(s, pgSkip, {need, skip}) : read(s, pgFirst, {need});
        // Nothing left after skipping: the run was shorter than skip, which goes on into the next.
        skip = got.empty() && skip > 0 && s + 1 < segments_.size() ? std::max<qint64>(0, skip - countOf(s, pgCountAll, {})) : 0;
        std::move(got.begin(), got.end(), std::back_inserter(rows));
    }
}

void TTableCursor::backwardFrom(size_t segment, TCursorRows &rows, int count, qint64 &skip)
{
    for (size_t s = segment + 1; s-- > 0 && int(rows.size()) < count;) {
        const int need = count - int(rows.size());
        TCursorRows got = read(s, pgLast, {need, skip}, true);
        skip = got.empty() && skip > 0 && s > 0 ? std::max<qint64>(0, skip - countOf(s, pgCountAll, {})) : 0;
        rows.insert(rows.begin(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    }
}

TCursorRows TTableCursor::first(int count)
{
    if (TViewKeys *keys = viewKeys()) return rowsAt(*keys, 0, count);
    if (Segment *whole = segments_.front().whole.get()) return readRows(prepared(*whole, pgFirst), {count});
    TCursorRows rows;
    qint64 skip = 0;
    forwardFrom(0, rows, count, skip);
    return rows;
}

TCursorRows TTableCursor::last(int count, qint64 skip)
{
    if (TViewKeys *keys = viewKeys()) {
        const qint64 end = std::max<qint64>(0, keys->Count() - skip), start = std::max<qint64>(0, end - count);
        return rowsAt(*keys, start, int(end - start));
    }
    if (Segment *whole = segments_.front().whole.get()) return readRows(prepared(*whole, pgLast), {count, skip}, true);
    TCursorRows rows;
    backwardFrom(segments_.size() - 1, rows, count, skip);
    return rows;
}

TCursorRows TTableCursor::after(const TRecordKey &key, int count, qint64 skip)
{
    if (TViewKeys *keys = viewKeys()) {
        bool found = false;
        const qint64 place = placeOf(*keys, key, &found);
        return rowsAt(*keys, place + (found ? 1 : 0) + skip, count);
    }
    const size_t s = segmentOf(key);
    const QVariantList k = compared(s, key);
    TCursorRows rows = read(s, pgAfter, k + QVariantList{count, skip});
    if (int(rows.size()) < count && s + 1 < segments_.size()) {
        skip = rows.empty() && skip > 0 ? std::max<qint64>(0, skip - countOf(s, pgCountAfter, k)) : 0;
        forwardFrom(s + 1, rows, count, skip);
    }
    return rows;
}

TCursorRows TTableCursor::before(const TRecordKey &key, int count, qint64 skip)
{
    if (TViewKeys *keys = viewKeys()) {
        const qint64 end = std::max<qint64>(0, placeOf(*keys, key) - skip), start = std::max<qint64>(0, end - count);
        return rowsAt(*keys, start, int(end - start));
    }
    const size_t s = segmentOf(key);
    const QVariantList k = compared(s, key);
    TCursorRows rows = read(s, pgBefore, k + QVariantList{count, skip}, true);
    if (int(rows.size()) < count && s > 0) {
        skip = rows.empty() && skip > 0 ? std::max<qint64>(0, skip - countOf(s, pgCount, k)) : 0;
        backwardFrom(s - 1, rows, count, skip);
    }
    return rows;
}

TCursorRows TTableCursor::from(const TRecordKey &key, int count)
{
    if (TViewKeys *keys = viewKeys()) return rowsAt(*keys, placeOf(*keys, key), count);
    const size_t s = segmentOf(key);
    TCursorRows rows = read(s, pgFrom, compared(s, key) + QVariantList{count});
    qint64 skip = 0;
    if (int(rows.size()) < count) forwardFrom(s + 1, rows, count, skip);
    return rows;
}

TCursorRows TTableCursor::First(int count) { return run([&] { return first(count); }); }

TCursorRows TTableCursor::Last(int count, qint64 skip)
{
    return run([&] {
        // Far from the end: from the nearest mark instead of walking skip rows; while the index is
        // built, only when the last mark walked so far is nearer than the end.
        if (skip > 0 && plain()) {
            const TKeyIndex *index = index_->Take();
            TKeyIndexBuilder *build = index_->Building();
            const qint64 rows = index ? index->count : build ? build->Count() : -1;
            const qint64 start = std::max<qint64>(0, rows - skip - count);
            const auto nearer = [&] {
                const auto mark = build->WalkedMark(start);
                return mark && start - mark->before < skip;
            };
            if (rows >= 0 && (index || nearer())) return at(start, int(std::max<qint64>(0, rows - skip - start)));
        } else if (qint64 rows = 0; skip > 0 && countsKnown(rows)) {
            const qint64 start = std::max<qint64>(0, rows - skip - count);
            return at(start, int(std::max<qint64>(0, rows - skip - start)));
        }
        return last(count, skip);
    });
}

TCursorRows TTableCursor::After(const TRecordKey &key, int count, qint64 skip)
{
    return run([&] { return after(key, count, skip); });
}

TCursorRows TTableCursor::Before(const TRecordKey &key, int count, qint64 skip)
{
    if (count <= 0) return {};
    return run([&] { return before(key, count, skip); });
}

TCursorRows TTableCursor::From(const TRecordKey &key, int count)
{
    if (count <= 0) return {};
    return run([&] { return from(key, count); });
}

TCursorRows TTableCursor::At(qint64 offset, int count)
{
    if (count <= 0) return {};
    return run([&] { return at(offset, count); });
}

TCursorRows TTableCursor::at(qint64 offset, int count)
{
    if (count <= 0) return {};
    if (TViewKeys *keys = viewKeys()) return rowsAt(*keys, offset, count);
    if (!plain()) {
        // The run that holds offset (each but the last counted), then on from there.
        for (size_t s = 0; s < segments_.size(); ++s) {
            if (s + 1 < segments_.size()) {
                const qint64 rows = runCount(s);
                if (offset >= rows) {
                    offset -= rows;
                    continue;
                }
            }
            std::optional<TKeyIndex::Mark> mark;
            if (TTableIndex *runIndex = segments_[s].index.get()) {
                if (const TKeyIndex *index = runIndex->Take()) {
                    if (const TKeyIndex::Mark *m = index->ForOffset(offset)) mark = *m;
                } else if (TKeyIndexBuilder *build = runIndex->Building()) {
                    mark = build->WalkedMark(offset);
                }
            }
            TCursorRows rows = mark ? read(s, pgFromSkip, mark->key + QVariantList{offset - mark->before, count})
                                    : read(s, pgAt, {offset, count});
            qint64 skip = 0;
            if (int(rows.size()) < count) forwardFrom(s + 1, rows, count, skip);
            return rows;
        }
        return {};
    }
    // From the nearest mark before offset; while the index is built, from the last mark walked so
    // far (a view of the table as the finished index's, and dropped with it when another program's
    // change is seen).
    std::optional<TKeyIndex::Mark> mark;
    if (const TKeyIndex *index = index_->Take()) {
        if (const TKeyIndex::Mark *m = index->ForOffset(offset)) mark = *m;
    } else if (TKeyIndexBuilder *build = index_->Building()) {
        mark = build->WalkedMark(offset);
    }
    if (mark) return read(0, pgFromSkip, mark->key + QVariantList{offset - mark->before, count});
    return read(0, pgAt, {offset, count});
}

// ---- a view read by its keys in memory --------------------------------------------------------------

TViewKeys *TTableCursor::viewKeys()
{
    if (!store_) return nullptr;
    if (TViewKeys *keys = store_->Take()) return keys;
    if (store_->Unfit()) {  // read from the table itself from now on
        store_.reset();
        indexRuns();
    }
    return nullptr;
}

TViewKeysQueries TTableCursor::viewKeysQueries() const
{
    TViewKeysQueries q;
    const QString &key = keyColumns_.front();
    const Sql filter = filterFor(view_);
    if (!view_.Filtered()) {
        if (kept_ >= 0) q.expected = kept_;
        else if (const TKeyIndex *built = index_ ? index_->Take() : nullptr) q.expected = built->count;
    }
    if (!dialect_.LongReadsHoldWriters()) {
        for (const Segment &segment : segments_) {
            TViewKeysQueries::Statement &statement = q.ordered.emplace_back();
            statement.sql = QStringLiteral("SELECT %1 FROM %2").arg(key, table_);
            if (!segment.where.text.isEmpty()) statement.sql += QStringLiteral(" WHERE ") + segment.where.text;
            statement.sql += QStringLiteral(" ORDER BY ") + segment.asc;
            for (const auto &param : segment.where.params) statement.binds.append(std::get<QVariant>(param));
        }
        return q;
    }
    // The view's rows copied in steps of key order, the order's column with its collation.
    const QString copy = QStringLiteral("temp.shoal_view_keys");
    QString columns = key, declared = key;
    if (view_.Ordered()) {
        const QString &name = defs_[view_.orderColumn].Name;
        columns = TConnection::Quote(name) + QStringLiteral(", ") + key;
        declared = TConnection::Quote(name) + dialect_.CollationOf(*connection_, tableName_, name) + QStringLiteral(", ") + key;
    }
    const QString filtered = filter.text.isEmpty() ? QString() : QStringLiteral(" AND (") + filter.text + QLatin1Char(')');
    q.createCopy = QStringLiteral("CREATE TEMP TABLE shoal_view_keys (%1)").arg(declared);
    q.firstKey = QStringLiteral("SELECT %1 FROM %2 ORDER BY %1 LIMIT 1").arg(key, table_);
    q.nextBound = QStringLiteral("SELECT %1 FROM %2 WHERE %1 >= ? ORDER BY %1 LIMIT 1 OFFSET 65536").arg(key, table_);
    q.copyRange = QStringLiteral("INSERT INTO %1 SELECT %2 FROM %3 WHERE %4 >= ? AND %4 < ?%5").arg(copy, columns, table_, key, filtered);
    q.copyTail = QStringLiteral("INSERT INTO %1 SELECT %2 FROM %3 WHERE %4 >= ?%5").arg(copy, columns, table_, key, filtered);
    for (const auto &param : filter.params) q.filterBinds.append(std::get<QVariant>(param));
    q.dropCopy = QStringLiteral("DROP TABLE %1").arg(copy);
    for (const Segment &segment : segments_) {
        TViewKeysQueries::Statement &statement = q.ordered.emplace_back();
        statement.sql = QStringLiteral("SELECT %1 FROM %2").arg(key, copy);
        if (!segment.test.isEmpty()) statement.sql += QStringLiteral(" WHERE ") + segment.test;
        statement.sql += QStringLiteral(" ORDER BY ") + segment.asc;
    }
    return q;
}

TCursorRows TTableCursor::rowsAt(TViewKeys &keys, qint64 place, int count)
{
    const std::vector<QVariant> wanted = keys.KeysAt(place, count);
    if (wanted.empty()) return {};
    reconnectIfLost();
    std::unique_ptr<QSqlQuery> &slot = byKeys_[int(wanted.size())];
    if (!slot) {
        const QString marks = QStringList(qsizetype(wanted.size()), QStringLiteral("?")).join(QStringLiteral(", "));
        slot = std::make_unique<QSqlQuery>(
            prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4)").arg(selectList_, table_, keyColumns_.front(), marks),
                    readFailure()));
    }
    TCursorRows got = readRows(*slot, QVariantList(wanted.begin(), wanted.end()));
    // In the view's order; a row deleted since the last change check is left out.
    std::unordered_map<qint64, size_t> order;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (const auto bits = keys.Bits(wanted[i])) order[*bits] = i;
    std::vector<std::optional<TCursorRow>> placed(wanted.size());
    for (TCursorRow &row : got) {
        const auto bits = keys.Bits(row.key.at(orderValues_));
        if (const auto it = bits ? order.find(*bits) : order.end(); it != order.end()) placed[it->second] = std::move(row);
    }
    TCursorRows rows;
    rows.reserve(got.size());
    for (std::optional<TCursorRow> &row : placed)
        if (row) rows.push_back(std::move(*row));
    return rows;
}

qint64 TTableCursor::placeOf(TViewKeys &keys, const TRecordKey &key, bool *found)
{
    if (const auto place = keys.PlaceOf(key.at(orderValues_))) {
        if (found) *found = true;
        return *place;
    }
    if (found) *found = false;
    // Not in the view: the first row after it, by bisection, the database comparing.
    qint64 low = 0, high = keys.Count();
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (comesAfter(keys.KeyAt(middle), key)) high = middle;
        else low = middle + 1;
    }
    return low;
}

bool TTableCursor::comesAfter(const QVariant &tableKey, const TRecordKey &key)
{
    const size_t s = segmentOf(key);
    std::unique_ptr<Statement> &slot = probes_[s];
    reconnectIfLost();
    if (!slot) {
        // The row's key in the view, and whether it comes after key in key's run.
        const Segment &segment = segments_[s];
        Sql sql;
        sql += QStringLiteral("SELECT %1, CASE WHEN %2%3(").arg(viewKeyList_, segment.tuple, segment.after);
        for (int i = 0; i < segment.keyCount; ++i) {
            sql += i ? QStringLiteral(", ?") : QStringLiteral("?");
            sql.params.emplace_back(i);
        }
        sql += QStringLiteral(") THEN 1 ELSE 0 END FROM %1 WHERE %2 = ?").arg(table_, keyColumns_.front());
        sql.params.emplace_back(segment.keyCount);
        slot = std::make_unique<Statement>(Statement{prepare(sql.text, readFailure()), std::move(sql.params)});
    }
    exec(*slot, compared(s, key) + QVariantList{tableKey}, readFailure());
    QSqlQuery &q = slot->query;
    if (!q.next()) {  // deleted meanwhile: the next change check drops the keys
        q.finish();
        return false;
    }
    TRecordKey its;
    for (int i = 0; i <= orderValues_; ++i) its.append(q.value(i));
    const bool after = q.value(orderValues_ + 1).toInt() == 1;
    q.finish();
    const size_t runOfIts = segmentOf(its);
    return runOfIts == s ? after : runOfIts > s;
}

void TTableCursor::placeOwnWrite(const TRecordKey *removed, const TRecordKey *added)
{
    if (!store_) return;
    TViewKeys *keys = viewKeys();
    if (!keys) {
        if (store_) store_->WroteWhileBuilding();
        return;
    }
    if (removed)
        if (const auto place = keys->PlaceOf(removed->at(orderValues_))) keys->RemoveAt(*place);
    if (!added) return;
    if (view_.Filtered()) {
        // Written so that the filter no longer keeps it: out of the view.
        const Sql filter = filterFor(view_);
        if (!inFilter_)
            inFilter_ = std::make_unique<QSqlQuery>(prepare(
                QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND (%3)").arg(table_, keyColumns_.front(), filter.text),
                readFailure()));
        QVariantList binds{added->at(orderValues_)};
        for (const auto &param : filter.params) binds.append(std::get<QVariant>(param));
        if (readCount(*inFilter_, binds) != 1) return;
    }
    keys->InsertAt(placeOf(*keys, *added), added->at(orderValues_));
}

// ---- counting ---------------------------------------------------------------------------------------

bool TTableCursor::Indexed()
{
    return run([&] {
        if (store_) return viewKeys() != nullptr;
        for (size_t s = 0; s < segments_.size(); ++s)
            if (TTableIndex *index = indexOf(s); !index || !index->Take()) return false;
        return true;
    });
}

qint64 TTableCursor::RecordCount()
{
    return run([&] {
        if (qint64 rows = 0; !plain()) return countsKnown(rows) ? rows : countView();
        if (const TKeyIndex *index = index_->Take()) return index->count;
        if (TKeyIndexBuilder *build = index_->Building()) {
            if (const qint64 counted = build->Count(); counted >= 0) return counted;
            // The builder may still be connecting (on a server, a new session takes tens of ms). The
            // kept count is one indexed read here, and the builder checks it with its walk and tells
            // a correction.
            if (const qint64 kept = keptCount(); kept >= 0) return kept;
            // The builder's count is no statement of ours that a cancel interrupts: the user may
            // stop waiting for it (Esc, a close) at any time.
            std::optional<qint64> counted;
            while (!(counted = build->WaitCount(std::chrono::milliseconds(10))))
                if (connection_->Cancelled()) throw ECancelled(readFailure() + QStringLiteral(": cancelled"));
            if (*counted >= 0) return *counted;
        }
        QSqlQuery q = prepare(QStringLiteral("SELECT count(*) FROM %1").arg(table_), readFailure());
        return readCount(q, {});
    });
}

qint64 TTableCursor::CountInBackground()
{
    return run([&] {
        // A sorted or filtered view: each run's index counts its rows first.
        if (!plain()) {
            if (store_) store_->Start();
            for (Segment &segment : segments_)
                if (segment.index) segment.index->Start();
            qint64 rows = 0;
            return countsKnown(rows) ? rows : qint64(-1);
        }
        if (const TKeyIndex *index = index_->Take()) return index->count;
        index_->Start();
        if (TKeyIndexBuilder *build = index_->Building())
            if (const qint64 counted = build->Count(); counted >= 0) return counted;
        // Until the builder has one: the count the database keeps, as of the last change check (the
        // builder checks it with its walk and tells a correction).
        return kept_;
    });
}

qint64 TTableCursor::CountBefore(const TRecordKey &key) { return run([&] { return countBefore(key); }); }

qint64 TTableCursor::countView()
{
    qint64 rows = 0;
    for (size_t s = 0; s < segments_.size(); ++s) rows += countOf(s, pgCountAll, {});
    return rows;
}

qint64 TTableCursor::countBefore(const TRecordKey &key)
{
    if (TViewKeys *keys = viewKeys()) return placeOf(*keys, key);
    if (plain())
        if (const TKeyIndex *index = index_->Take())
            if (const TKeyIndex::Mark *mark = index->NearKey(key))
                return mark->before + countOf(0, pgCountBetween, mark->key + key);
    const size_t segment = segmentOf(key);
    const QVariantList k = compared(segment, key);
    qint64 rows = 0;
    const TKeyIndex *index = segments_[segment].index ? segments_[segment].index->Take() : nullptr;
    if (const TKeyIndex::Mark *mark = index ? index->NearKey(k) : nullptr)
        rows = mark->before + countOf(segment, pgCountBetween, mark->key + k);
    else
        rows = countOf(segment, pgCount, k);
    for (size_t s = 0; s < segment; ++s) rows += runCount(s);
    return rows;
}

// ---- writes -----------------------------------------------------------------------------------------

TCursorRow TTableCursor::writeOne(const QString &sql, const QVariantList &binds, const TRecordKey *conflictKey,
                                  const QString &what)
{
    // The write lock is taken first (waiting out the busy timeout), so nothing is half-written.
    reconnectIfLost();
    BeforeStatement(Stage::Step);
    connection_->BeginWrite(what);
    QSqlQuery q;  // outlives the rollback: a server frees its statement only outside a failed transaction
    try {
        q = prepare(sql, what);
        exec(q, binds, what);
        TCursorRows written;
        while (q.next()) written.push_back(readRow(q));
        if (q.lastError().isValid()) connection_->RaiseFailure(q, what, true);
        q.finish();
        if (written.size() != 1) {
            if (!conflictKey) throw EDBEngineError(what + QStringLiteral(": no row was written"));
            std::optional<TCursorRow> current;
            // By the table's key alone: a row that no longer passes the view's filter is still there.
            QSqlQuery &byKey = prepared(byKey_, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = %4")
                                                     .arg(selectList_, table_, keyTuple_, keyPlaceholders_));
            TCursorRows rows = readRows(byKey, tableKey(*conflictKey));
            if (!rows.empty()) current = std::move(rows.front());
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
    const std::optional<QStringList> columns = dialect_.DuplicateKeyColumns(e.Message(), tableName_, keyColumns_);
    if (!columns) throw e;
    QStringList parts;
    for (const QString &column : *columns) {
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
    return run([&] {
        TCursorRow row;
        try {
            row = writeOne(sql, binds, nullptr, QStringLiteral("Cannot insert the record"));
        } catch (const EDBEngineError &e) {
            rethrowWriteError(e, values);
        }
        ownWrite(nullptr, &row.key);
        placeOwnWrite(nullptr, &row.key);
        return row;
    });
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
    binds += tableKey(key);
    binds += compared;
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = %4 AND %5 RETURNING %6")
                            .arg(table_, sets.join(QStringLiteral(", ")), keyTuple_, keyPlaceholders_,
                                 unchanged.join(QStringLiteral(" AND ")), selectList_);
    return run([&] {
        TCursorRow row;
        try {
            row = writeOne(sql, binds, &key, QStringLiteral("Cannot post the record"));
        } catch (const EDBEngineError &e) {
            rethrowWriteError(e, values);
        }
        if (tableKey(row.key) == tableKey(key)) ownWrite(nullptr, nullptr);
        else ownWrite(&key, &row.key);
        placeOwnWrite(&key, &row.key);
        return row;
    });
}

void TTableCursor::Delete(const TRecordKey &key, const std::vector<QVariant> &original)
{
    QStringList unchanged;
    QVariantList binds = tableKey(key);
    for (int i = 0; i < defs_.Count(); ++i) {
        unchanged << TConnection::Quote(defs_[i].Name) + same_;
        binds.push_back(original[i]);
    }
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = %3 AND %4 RETURNING %5")
                            .arg(table_, keyTuple_, keyPlaceholders_, unchanged.join(QStringLiteral(" AND ")), selectList_);
    run([&] {
        writeOne(sql, binds, &key, QStringLiteral("Cannot delete the record"));
        ownWrite(&key, nullptr);
        placeOwnWrite(&key, nullptr);
    });
}

void TTableCursor::ownWrite(const TRecordKey *removed, const TRecordKey *added)
{
    ++ownWrites_;
    kept_ = -1;  // the dataset counts its own write; the next change check reads the kept count again
    dialect_.AfterOwnWrite(*connection_);
    // The key index is of the table's keys in their own order, whatever the view.
    const TRecordKey removedKey = removed ? tableKey(*removed) : TRecordKey(), addedKey = added ? tableKey(*added) : TRecordKey();
    index_->OwnWrite(removed ? &removedKey : nullptr, added ? &addedKey : nullptr);
    // A write may move a row into a sorted or filtered view, out of it or within it: its runs are
    // walked again.
    for (Segment &segment : segments_)
        if (segment.index && (segment.index->Take() || segment.index->Building())) {
            segment.index->Drop();
            segment.index->Start();
        }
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

TTableCursor::Sql TTableCursor::textTests(const std::vector<int> &columns, const QString &text) const
{
    if (text.isEmpty()) return {};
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
    const QString like = dialect_.Like();

    Sql tests;
    std::vector<int> seen;
    for (const int column : columns) {
        if (column < 0 || column >= defs_.Count() || std::find(seen.begin(), seen.end(), column) != seen.end()) continue;
        seen.push_back(column);
        const TFieldDef &def = defs_[column];
        if (def.DataType == ftGraphic || def.DataType == ftBlob) continue;  // no text to look in
        if ((def.DataType == ftInteger && !couldBeInNumber(text, ftInteger)) ||
            (def.DataType == ftFloat && !couldBeInNumber(floatText, ftFloat)))
            continue;
        tests += tests.text.isEmpty() ? QStringLiteral("(") : QStringLiteral(" OR ");
        const QString name = TConnection::Quote(def.Name);
        const QString textOf = dialect_.TextOf(name, def.DataType);
        if (def.DataType == ftFloat && floatLeast >= 0) {
            // Digits before a point ("999.25") are in the text of x only when |x| is at least that
            // number, since its whole part ends with those digits; unless x is written with an exponent
            // (below 1e-4 or from 1e15 on, on both engines). The cheap test spares most values their
            // conversion to text, which is what a search of a float column costs.
            tests += QStringLiteral("((abs(%1) >= ? OR abs(%1) < 1e-4 OR abs(%1) >= 1e15) AND %2%3)").arg(name, textOf, like);
            tests.params.emplace_back(floatLeast);
            tests.params.emplace_back(floatPattern);
            continue;
        }
        tests += textOf + like;
        tests.params.emplace_back(def.DataType == ftFloat ? floatPattern : pattern(text));
    }
    if (!tests.text.isEmpty()) tests += QStringLiteral(")");
    return tests;
}

std::optional<TRecordKey> TTableCursor::Find(const TRecordKey *after, bool forward, const std::vector<int> &columns,
                                             const QString &text, const TRecordKey *until)
{
    const Sql tests = textTests(columns, text);
    if (tests.text.isEmpty()) return std::nullopt;
    const QString what = QStringLiteral("Table %1 cannot be searched").arg(tableName_);
    return run([&]() -> std::optional<TRecordKey> {
        // Run by run of the view, from after's on (the first or last without after), as far as until's.
        const int step = forward ? 1 : -1, runs = int(segments_.size());
        const int begin = after ? int(segmentOf(*after)) : forward ? 0 : runs - 1;
        const int end = until ? int(segmentOf(*until)) : forward ? runs - 1 : 0;
        for (int s = begin; forward ? s <= end : s >= end; s += step) {
            const Segment &segment = segments_[size_t(s)];
            Sql sql;
            sql += QStringLiteral("SELECT %1 FROM %2 WHERE ").arg(viewKeyList_, table_);
            if (!segment.where.text.isEmpty()) sql += segment.where, sql += QStringLiteral(" AND ");
            const auto bound = [&](const QString &op, const TRecordKey &key) {
                sql += segment.tuple + op + QLatin1Char('(');
                const QVariantList values = compared(size_t(s), key);
                for (qsizetype i = 0; i < values.size(); ++i) {
                    sql += i ? QStringLiteral(", ?") : QStringLiteral("?");
                    sql.params.emplace_back(values[i]);
                }
                sql += QStringLiteral(") AND ");
            };
            if (after && s == begin) bound(forward ? segment.after : segment.before, *after);
            if (until && s == end)
                bound(QLatin1Char(' ') + (forward ? segment.before : segment.after).trimmed() + QStringLiteral("= "), *until);
            sql += tests;
            sql += QStringLiteral(" ORDER BY ") + (forward ? segment.asc : segment.desc) + QStringLiteral(" LIMIT 1");

            Statement statement{prepare(sql.text, what), std::move(sql.params)};
            exec(statement, {}, what);
            QSqlQuery &query = statement.query;
            std::optional<TRecordKey> found;
            if (query.next()) {
                TRecordKey key;
                for (int i = 0; i < orderValues_ + int(keyColumns_.size()); ++i) key.append(query.value(i));
                found = std::move(key);
            } else if (query.lastError().isValid()) {
                try {
                    connection_->RaiseFailure(query, what);
                } catch (...) {
                    query.finish();
                    throw;
                }
            }
            query.finish();  // releases the statement's read lock
            if (found) return found;
        }
        return std::nullopt;
    });
}
