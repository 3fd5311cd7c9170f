/*
 * Reads a view's keys on a background thread, packs each into 64 bits, and then keeps the list in
 * step with the cursor's own edits. TViewStore starts a TViewKeysBuilder, whose thread fills a
 * TViewKeys under a snapshot and leaves it in result_ under mutex_; Take moves it to the cursor's
 * side, where the list has no lock. Take returns null until a started build has ended. A write
 * during the build makes Take discard the result and build again.
 */
#include "ViewKeys.h"

#include <QSqlQuery>
#include <algorithm>
#include <bit>
#include <cmath>

#include "Dialect.h"

// ---- the keys ---------------------------------------------------------------------------------------

std::optional<qint64> TViewKeys::encode(const QVariant &key) const
{
    switch (key.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
        // A whole number looked up in a float column takes the bits of the equal float, so 3 finds
        // the key stored as 3.0.
        if (kind_ == Kind::Real) return std::bit_cast<qint64>(key.toDouble());
        return key.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        double d = key.toDouble();
        if (std::isnan(d)) return std::nullopt;
        if (kind_ == Kind::Integer) {
            // Only a whole float can equal an integer key: 2.0 becomes 2, 2.5 has no match. The
            // limit stays below 2^63 (about 9.223e18), from which on the cast would be undefined,
            // and turns infinities away too.
            if (d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
            return qint64(d);
        }
        if (d == 0) d = 0;  // -0.0 is the same key as 0.0
        return std::bit_cast<qint64>(d);
    }
    default: return std::nullopt;
    }
}

QVariant TViewKeys::decode(qint64 bits) const
{
    return kind_ == Kind::Real ? QVariant(std::bit_cast<double>(bits)) : QVariant(bits);
}

bool TViewKeys::Append(const QVariant &key)
{
    if (kind_ == Kind::None) {
        const int type = key.typeId();
        if (type == QMetaType::Double || type == QMetaType::Float) kind_ = Kind::Real;
        else if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::Short)
            kind_ = Kind::Integer;
        else
            return false;
    }
    // Every key of the column is of one kind, so that equal keys have equal bits.
    const int type = key.typeId();
    const bool real = type == QMetaType::Double || type == QMetaType::Float;
    if (real != (kind_ == Kind::Real)) return false;
    const std::optional<qint64> bits = encode(key);
    if (!bits) return false;
    keys_.push_back(*bits);
    return true;
}

std::vector<QVariant> TViewKeys::KeysAt(qint64 place, int count)
{
    std::vector<QVariant> keys;
    if (place < 0 || count <= 0) return keys;
    if (places_.size() > 16384) places_.clear();
    for (qint64 p = place; p < Count() && p < place + count; ++p) {
        keys.push_back(decode(keys_[size_t(p)]));
        places_[keys_[size_t(p)]] = p;
    }
    return keys;
}

std::optional<qint64> TViewKeys::PlaceOf(const QVariant &key)
{
    const std::optional<qint64> bits = encode(key);
    if (!bits) return std::nullopt;
    if (const auto known = places_.find(*bits); known != places_.end()) return known->second;
    // keys_ stands in the view's order, not in that of its numbers, so a binary search is no use
    // here.
    const auto found = std::find(keys_.begin(), keys_.end(), *bits);
    if (found == keys_.end()) return std::nullopt;
    const qint64 place = found - keys_.begin();
    places_[*bits] = place;
    return place;
}

void TViewKeys::RemoveAt(qint64 place)
{
    if (place < 0 || place >= Count()) return;
    // Done while keys_ still holds the bits that lead to the entry. Remembered places behind the
    // gap then move down: with place 3 removed, 5 becomes 4 and 2 stays.
    places_.erase(keys_[size_t(place)]);
    keys_.erase(keys_.begin() + place);
    for (auto &[bits, p] : places_)
        if (p > place) --p;
}

bool TViewKeys::InsertAt(qint64 place, const QVariant &key)
{
    const std::optional<qint64> bits = encode(key);
    if (!bits || place < 0 || place > Count()) return false;
    keys_.insert(keys_.begin() + place, *bits);
    for (auto &[b, p] : places_)
        if (p >= place) ++p;
    // Set after the shift, which would otherwise carry the new key along: at place 3 the old 3
    // becomes 4 and the new key takes 3.
    places_[*bits] = place;
    return true;
}

// ---- the builder ------------------------------------------------------------------------------------

TViewKeysBuilder::TViewKeysBuilder(TAlias alias, TViewKeysQueries queries, std::function<void()> ready)
    : alive_(std::make_shared<std::atomic<bool>>(true)), connection_(std::make_unique<TConnection>(std::move(alias), TThreadPriority::Background))
{
    connection_->Post([this, connection = connection_.get(), queries = std::move(queries), alive = alive_,
                       ready = std::move(ready)] {
        run(*connection, queries);
        connection->CloseSession();
        if (*alive) ready();
    });
}

void TViewKeysBuilder::Abandon()
{
    *alive_ = false;
    // The flag is cleared first, so a build that this cancel ends does not call ready.
    connection_->Cancel();
}

TViewKeysBuilder::~TViewKeysBuilder()
{
    Abandon();
    connection_.reset();  // waits for the build, which the cancel ends at the statement under way
}

std::optional<TViewKeys> TViewKeysBuilder::Wait()
{
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return done_.load(); });
    // Moved out, so Wait is good for one call per build.
    return std::move(result_);
}

void TViewKeysBuilder::run(TConnection &connection, const TViewKeysQueries &queries)
{
    std::optional<TViewKeys> built;
    bool unfit = false;
    try {
        connection.CheckOpen();
        const QString what = QStringLiteral("The view's keys cannot be read");
        TDialect &dialect = connection.Dialect();
        const auto one = [&](QSqlQuery &q) {
            connection.Exec(q, what);
            std::optional<QVariant> value;
            if (q.next()) value = q.value(0);
            q.finish();
            return value;
        };
        TViewKeys keys;
        // Room for our own inserts too: a vector that grows copies every key at once.
        if (queries.expected > 0) keys.Reserve(queries.expected + queries.expected / 64 + 1024);
        dialect.BeginSnapshot(connection);
        if (!queries.createCopy.isEmpty()) {
            // Step by step through the table in key order, each step a short statement of its own, so
            // that another program's write waits at most one step.
            connection.ExecDirect(queries.createCopy, what);
            QSqlQuery first = connection.Prepare(queries.firstKey);
            QSqlQuery bound = connection.Prepare(queries.nextBound);
            QSqlQuery range = connection.Prepare(queries.copyRange), tail = connection.Prepare(queries.copyTail);
            // The ranges are half-open, so a key on a border is copied once. With keys 1 to 25 and
            // a step of 10, range copies 1 to 10 and 11 to 20; from 21 no further bound is found,
            // and tail copies the rest. An empty table has no first key and skips the loop.
            for (std::optional<QVariant> from = one(first); from;) {
                bound.bindValue(0, *from);
                const std::optional<QVariant> to = one(bound);
                QSqlQuery &copy = to ? range : tail;
                int i = 0;
                copy.bindValue(i++, *from);
                if (to) copy.bindValue(i++, *to);
                for (const QVariant &v : queries.filterBinds) copy.bindValue(i++, v);
                connection.Exec(copy, what);
                copy.finish();
                if (!dialect.SnapshotHolds(connection)) throw EDatabaseError(what + QStringLiteral(": the table changed"));
                from = to;
            }
        }
        // A refused key stops the reading without throwing, so the copy is still dropped and the
        // snapshot ended, and unfit can tell it from a failure worth another try.
        bool kept = true;
        for (const TViewKeysQueries::Statement &statement : queries.ordered) {
            QSqlQuery q = connection.Prepare(statement.sql);
            for (qsizetype i = 0; i < statement.binds.size(); ++i) q.bindValue(int(i), statement.binds[i]);
            connection.Exec(q, what);
            while (kept && q.next()) kept = keys.Append(q.value(0));
            q.finish();
        }
        if (!queries.dropCopy.isEmpty()) connection.ExecDirect(queries.dropCopy, what);
        unfit = !kept;
        // EndSnapshot stands first in the condition so that it runs even after a refused key.
        if (dialect.EndSnapshot(connection) && kept) built = std::move(keys);
    } catch (const std::exception &) {
        // Not built (or abandoned): the cursor reads the view from the table itself.
    }
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(built);
        unfit_ = unfit;
        // Set last, because Done and Unfit read without the lock: whoever sees done_ true also
        // sees the unfit_ written before it.
        done_ = true;
    }
    ended_.notify_all();
}

// ---- through the view's life ------------------------------------------------------------------------

TViewStore::TViewStore(TAlias alias, TViewKeysQueries queries, std::function<void()> tell)
    : alias_(std::move(alias)), queries_(std::move(queries)), tell_(std::move(tell))
{
}

TViewStore::~TViewStore() = default;

void TViewStore::Start()
{
    // An ended build still counts as builder_ until Take has dealt with it. An unfit view is not
    // read again, even after Drop.
    if (builder_ || keys_ || unfit_) return;
    stale_ = false;
    builder_ = std::make_unique<TViewKeysBuilder>(alias_, queries_, tell_);
}

TViewKeys *TViewStore::Take()
{
    if (keys_) return &*keys_;
    if (!builder_ || !builder_->Done()) return nullptr;
    if (stale_) {  // it may have missed our writes: once more, now that it has ended
        builder_.reset();
        Start();
        return nullptr;
    }
    keys_ = builder_->Wait();
    unfit_ = builder_->Unfit();
    builder_.reset();
    return keys_ ? &*keys_ : nullptr;
}

void TViewStore::Drop()
{
    keys_.reset();
    if (builder_) {
        builder_->Abandon();
        // Destroying a builder waits for its thread, so it is parked here and the cursor goes on;
        // one still running stays until a later Drop or the destructor.
        abandoned_.push_back(std::move(builder_));
    }
    std::erase_if(abandoned_, [](const auto &builder) { return builder->Done(); });
}

void TViewStore::WroteWhileBuilding()
{
    // This includes a build that has ended but is not yet taken in.
    if (builder_) stale_ = true;
}
