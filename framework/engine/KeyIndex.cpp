#include "KeyIndex.h"

#include <cmath>

#include "Connection.h"

namespace {
// A number as an exact long double (its 64-bit mantissa holds every int64 and every double); empty
// when the value is not a number or has no order.
std::optional<long double> number(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
        return (long double)v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (std::isnan(d)) return std::nullopt;
        return (long double)d;
    }
    default: return std::nullopt;
    }
}
}

std::optional<int> TKeyIndex::Compare(const TRecordKey &a, const TRecordKey &b)
{
    if (a.size() != b.size()) return std::nullopt;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto x = number(a[i]), y = number(b[i]);
        if (!x || !y) return std::nullopt;
        if (*x != *y) return *x < *y ? -1 : 1;
    }
    return 0;
}

const TKeyIndex::Mark *TKeyIndex::ForOffset(qint64 offset) const
{
    // The marks' counts ascend: the last one not past offset. Rows we inserted before the first mark
    // leave a few places before it.
    auto it = std::upper_bound(marks.begin(), marks.end(), offset,
                               [](qint64 o, const Mark &m) { return o < m.before; });
    return it == marks.begin() ? nullptr : &*(it - 1);
}

const TKeyIndex::Mark *TKeyIndex::NearKey(const TRecordKey &key) const
{
    if (marks.empty()) return nullptr;
    size_t lo = 0, hi = marks.size();  // the first mark after key, by bisection
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const auto order = Compare(marks[mid].key, key);
        if (!order) return &marks.front();  // cannot be ordered here: a long walk, still a right count
        if (*order <= 0) lo = mid + 1;
        else hi = mid;
    }
    return lo == 0 ? &marks.front() : &marks[lo - 1];
}

bool TKeyIndex::shift(const TRecordKey &key, int by)
{
    for (Mark &m : marks) {
        const auto order = Compare(m.key, key);
        if (!order) return false;
        if (*order > 0) m.before += by;
    }
    count += by;
    return count >= 0;
}

// ---- the builder ----------------------------------------------------------------------------------

TKeyIndexBuilder::TKeyIndexBuilder(TAlias alias, TKeyIndexQueries queries, std::function<void()> ready)
    : alive_(std::make_shared<std::atomic<bool>>(true)), connection_(std::make_unique<TConnection>(std::move(alias), TThreadPriority::Background))
{
    const auto tell = [alive = alive_, ready = std::move(ready)] {
        if (*alive) ready();
    };
    connection_->Post([this, connection = connection_.get(), queries = std::move(queries), tell] {
        run(*connection, queries, tell);
        connection->CloseSession();  // a server session is not kept for a build that has ended
        tell();
    });
}

void TKeyIndexBuilder::Abandon()
{
    *alive_ = false;
    connection_->Cancel();
}

TKeyIndexBuilder::~TKeyIndexBuilder()
{
    Abandon();
    connection_.reset();  // waits for the build, which the cancel ends at the statement under way
}

std::optional<qint64> TKeyIndexBuilder::WaitCount(std::chrono::milliseconds atMost)
{
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, atMost, [this] { return counted_.load(); })) return std::nullopt;
    return count_.load();
}

void TKeyIndexBuilder::setCount(qint64 count)
{
    {
        std::lock_guard lock(mutex_);
        count_ = count;
        counted_ = true;
    }
    ended_.notify_all();
}

std::optional<TKeyIndex::Mark> TKeyIndexBuilder::WalkedMark(qint64 offset)
{
    std::lock_guard lock(mutex_);
    if (walked_.empty() || offset < 0) return std::nullopt;
    // Their counts before are 0, Stretch, 2 Stretch, ...
    return walked_[std::min(size_t(offset / TKeyIndex::Stretch), walked_.size() - 1)];
}

void TKeyIndexBuilder::walked(const TKeyIndex::Mark &mark)
{
    std::lock_guard lock(mutex_);
    walked_.push_back(mark);
}

std::optional<TKeyIndex> TKeyIndexBuilder::Wait()
{
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return done_.load(); });
    return result_;
}

void TKeyIndexBuilder::run(TConnection &connection, const TKeyIndexQueries &queries,
                           const std::function<void()> &counted)
{
    TDialect &dialect = connection.Dialect();
    std::optional<TKeyIndex> built;
    try {
        connection.CheckOpen();
        const QString what = QStringLiteral("The keys cannot be read");
        dialect.BeginSnapshot(connection);
        const auto bindKey = [&](QSqlQuery &q, const TRecordKey &key) {
            const qsizetype fixed = queries.fixed.size();
            for (qsizetype i = 0; i < fixed; ++i) q.bindValue(int(i), queries.fixed[i]);
            for (qsizetype i = 0; i < key.size(); ++i) q.bindValue(int(fixed + i), key[i]);
        };
        const auto readKey = [&](QSqlQuery &q) {
            TRecordKey key;
            for (int i = 0; i < queries.keyCount; ++i) key.append(q.value(i));
            return key;
        };

        // The count first, for the scroll bar: the one the database keeps when it keeps one (checked
        // by the walk below), else a single statement the database answers fastest.
        qint64 rows = queries.storedCount.isEmpty() ? -1
                                                    : dialect.CountInSnapshot(connection, queries.storedCount, queries.tableName);
        const bool stored = rows >= 0;
        if (!stored) {
            QSqlQuery count = connection.Prepare(queries.count);
            bindKey(count, {});
            connection.Exec(count, what);
            rows = count.next() ? count.value(0).toLongLong() : 0;
            count.finish();
        }
        setCount(dialect.SnapshotHolds(connection) ? rows : -1);
        counted();

        TKeyIndex index;
        QSqlQuery first = connection.Prepare(queries.first);
        bindKey(first, {});
        connection.Exec(first, what);
        if (first.next()) {
            index.marks.push_back({readKey(first), 0});
            walked(index.marks.back());
        }
        first.finish();
        QSqlQuery next = connection.Prepare(queries.next);
        while (!index.marks.empty()) {
            bindKey(next, index.marks.back().key);
            connection.Exec(next, what);  // raises once the build is abandoned
            const bool more = next.next();
            if (more) {
                index.marks.push_back({readKey(next), index.marks.back().before + TKeyIndex::Stretch});
                walked(index.marks.back());
            }
            next.finish();
            if (!more) break;
        }
        if (!index.marks.empty()) {
            QSqlQuery tail = connection.Prepare(queries.countFrom);
            bindKey(tail, index.marks.back().key);
            connection.Exec(tail, what);
            index.count = index.marks.back().before + (tail.next() ? tail.value(0).toLongLong() : 0);
            tail.finish();
        }
        const bool held = dialect.EndSnapshot(connection);
        if (stored) dialect.FoldKeptCount(connection, queries.tableName);
        if (stored && index.count != rows) {
            // The kept count is off (its triggers were bypassed): the walk, in the same snapshot, is right.
            setCount(index.count);
            rows = index.count;
        }
        if (held && index.count == rows) built = std::move(index);
    } catch (const std::exception &) {
        // Not built (or abandoned): the cursor counts the rows itself when it must.
    }
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(built);
        counted_ = true;  // also when it failed before the count
        done_ = true;
    }
    ended_.notify_all();
}
