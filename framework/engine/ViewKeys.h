#pragma once
// A sorted or filtered view's keys in its order, in memory: the place of a key is its record number
// less one, so that a jump is an index and a record number a lookup, whether or not an index on the
// column serves the order, and a filter that keeps few rows costs no scan per page. The database
// orders the keys (its collation, its order of empty values), once, on a connection (and so a thread)
// of its own; our own writes move keys in place; another program's change drops them.
//
// Only for a table whose key is one column of integers or floats: each key is kept in 8 bytes, so
// 10,000,000 rows cost 80 MB.
#include <QVariant>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Aliases.h"
#include "Connection.h"

class TViewKeys
{
public:
    // Appended in order while built; false for a key that cannot be kept (not a number, or not of
    // the kind of the first).
    bool Append(const QVariant &key);
    void Reserve(qint64 count) { keys_.reserve(size_t(count)); }
    qint64 Count() const { return qint64(keys_.size()); }
    QVariant KeyAt(qint64 place) const { return decode(keys_[size_t(place)]); }
    // A key's 8 bytes as kept here; empty when it cannot be.
    std::optional<qint64> Bits(const QVariant &key) const { return encode(key); }
    // The keys from place on, at most count; their places are remembered for PlaceOf.
    std::vector<QVariant> KeysAt(qint64 place, int count);
    // The place of key: remembered ones at once, others by a scan; empty when it is not here.
    std::optional<qint64> PlaceOf(const QVariant &key);
    // Our own writes: the key at place leaves; key comes in at place, those from there on move up one.
    void RemoveAt(qint64 place);
    bool InsertAt(qint64 place, const QVariant &key);

private:
    enum class Kind { None, Integer, Real };
    std::optional<qint64> encode(const QVariant &key) const;
    QVariant decode(qint64 bits) const;

    Kind kind_ = Kind::None;
    std::vector<qint64> keys_;  // integers, or a float's bits
    std::unordered_map<qint64, qint64> places_;  // keys handed out lately, by their bits, and their places
};

// The statements that read a view's keys in order: all SQL text made by the cursor from quoted names.
struct TViewKeysQueries
{
    struct Statement
    {
        QString sql;
        QVariantList binds;
    };
    // Where one long read would hold up other programs' writes (SQLite's locks), the view's rows are
    // first copied into a private temporary table in short steps of key order, and ordered there. All
    // empty: the keys are read in order from the table itself (a server's snapshot holds up nobody).
    QString createCopy;  // CREATE TEMP TABLE copy (c, k)
    QString firstKey;    // SELECT k FROM t ORDER BY k LIMIT 1
    QString nextBound;   // the key a step after ?: SELECT k FROM t WHERE k >= ? ORDER BY k LIMIT 1 OFFSET step
    QString copyRange;   // INSERT INTO copy SELECT c, k FROM t WHERE k >= ? AND k < ? AND (filter)
    QString copyTail;    // INSERT INTO copy SELECT c, k FROM t WHERE k >= ? AND (filter)
    QVariantList filterBinds;  // bound after the keys in copyRange and copyTail
    QString dropCopy;
    std::vector<Statement> ordered;  // the keys in the view's order, run after run
    qint64 expected = -1;            // the rows the view is likely to hold, for the memory; -1: unknown
};

class TViewKeysBuilder
{
public:
    // Starts at once on a connection of its own. ready is called on that thread when the build has
    // ended, successfully or not, unless it was abandoned.
    TViewKeysBuilder(TAlias alias, TViewKeysQueries queries, std::function<void()> ready);
    // Interrupts the build and waits for its thread, which ends at once.
    ~TViewKeysBuilder();

    void Abandon();
    bool Done() const { return done_; }
    // Waits for the end: the keys, or empty when the build failed, was abandoned or saw the table change.
    std::optional<TViewKeys> Wait();
    // After the end: whether a key could not be kept (not a number of the column's kind).
    bool Unfit() const { return unfit_; }

private:
    void run(TConnection &connection, const TViewKeysQueries &queries);

    std::atomic<bool> done_{false};
    bool unfit_ = false;  // under mutex_ until done_
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<TViewKeys> result_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::unique_ptr<TConnection> connection_;  // last: its thread ends first
};

// A view's keys through the life of a cursor's view, as TTableIndex keeps the key index: built when
// first wanted, taken in once built, kept through our own writes, dropped on another program's change.
// Lives on the cursor's connection thread.
class TViewStore
{
public:
    TViewStore(TAlias alias, TViewKeysQueries queries, std::function<void()> tell);
    ~TViewStore();

    // The keys, taking a finished build in; null while there are none. A build that failed is tried
    // again at the next Start.
    TViewKeys *Take();
    // Whether the view's keys cannot be kept at all (one of them is not a number of the column's kind).
    bool Unfit() const { return unfit_; }
    void Start();
    void Drop();
    // Our own write has committed while the keys were built: built again once that build has ended.
    void WroteWhileBuilding();

private:
    TAlias alias_;
    TViewKeysQueries queries_;
    std::function<void()> tell_;
    std::optional<TViewKeys> keys_;
    std::unique_ptr<TViewKeysBuilder> builder_;
    std::vector<std::unique_ptr<TViewKeysBuilder>> abandoned_;
    bool stale_ = false;
    bool unfit_ = false;
};
