#pragma once
// A sparse index of a table's keys in cursor order: every Stretch-th key with the number of rows before
// it. With it, the row at a place and the place of a row are found by walking at most one stretch of
// keys, and the record count is known without counting, however large the table.
//
// TKeyIndexBuilder makes one on a connection (and so a thread) of its own, so the window never waits
// for it; TTableIndex keeps it up to date through the cursor's own inserts and deletes, and drops it
// when another program changes the table.
#include <QVariant>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Aliases.h"
#include "Connection.h"
#include "Cursor.h"

struct TKeyIndex
{
    static constexpr qint64 Stretch = 4096;

    struct Mark
    {
        TRecordKey key;  // a boundary: need not be a row's key any more after a delete
        qint64 before;   // the rows whose keys sort before it
    };
    std::vector<Mark> marks;  // ascending; the first is the first row's key, with 0 before it
    qint64 count = 0;

    // The last mark with at most offset rows before it; null when there is none.
    const Mark *ForOffset(qint64 offset) const;
    // A mark near key (the last at or before it where the keys can be ordered here; any mark gives a
    // right count, a near one a short walk); null when there are none.
    const Mark *NearKey(const TRecordKey &key) const;
    // Our own insert or delete of key. False when the key cannot be ordered exactly here (not all
    // numbers): the index must be dropped.
    bool Inserted(const TRecordKey &key) { return shift(key, +1); }
    bool Removed(const TRecordKey &key) { return shift(key, -1); }

    // The order of two keys of numbers (integers or floats) as the database sorts them; empty when
    // either holds anything else, or a number without an order (NaN).
    static std::optional<int> Compare(const TRecordKey &a, const TRecordKey &b);

private:
    bool shift(const TRecordKey &key, int by);
};

// What the builder needs to know of the table: all SQL text made by the cursor from quoted names.
struct TKeyIndexQueries
{
    QString count;      // SELECT count(*) FROM t
    QString first;      // the first key: SELECT keys FROM t ORDER BY keys LIMIT 1
    QString next;       // the key a stretch after ?: ... WHERE (keys) >= (?) ORDER BY keys LIMIT 1 OFFSET stretch
    QString countFrom;  // SELECT count(*) FROM t WHERE (keys) >= (?)
    QString storedCount;  // the count the database keeps, SELECT ... WHERE table_name = ?; empty: none
    QString tableName;    // bound to storedCount
    int keyCount = 1;
    // Bound first in count, first, next and countFrom: the values of a sorted or filtered view's
    // condition, which comes before the key in each.
    QVariantList fixed;
};

class TKeyIndexBuilder
{
public:
    // Starts at once on a connection of its own (and so a thread of its own): counts the rows, then
    // builds the index. ready is called on that thread, until the build is abandoned, twice: when the
    // count is in (or failed), and when the build has ended, successfully or not.
    TKeyIndexBuilder(TAlias alias, TKeyIndexQueries queries, std::function<void()> ready);
    // Interrupts the build and waits for its thread, which ends at once.
    ~TKeyIndexBuilder();

    // Its ready calls are dropped and its statement is interrupted; the destructor waits for the end.
    void Abandon();
    bool Done() const { return done_; }
    // The rows, once counted; -1 before, or when the count failed.
    qint64 Count() const { return count_; }
    // Waits at most atMost for the count: empty when it has not come yet, -1 when it failed.
    std::optional<qint64> WaitCount(std::chrono::milliseconds atMost);
    // Waits for the build to end; the index, or empty when it failed or saw the table change meanwhile.
    std::optional<TKeyIndex> Wait();
    // While the build is under way: the last mark walked so far with at most offset rows before it,
    // so that a jump need not walk from the first row; empty when there is none yet.
    std::optional<TKeyIndex::Mark> WalkedMark(qint64 offset);

private:
    void run(TConnection &connection, const TKeyIndexQueries &queries, const std::function<void()> &counted);
    void setCount(qint64 count);
    void walked(const TKeyIndex::Mark &mark);  // one more mark walked

    std::atomic<bool> done_{false};
    std::atomic<bool> counted_{false};
    std::atomic<qint64> count_{-1};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<TKeyIndex> result_;
    std::vector<TKeyIndex::Mark> walked_;  // the marks so far, in order (under mutex_)
    std::shared_ptr<std::atomic<bool>> alive_;  // false once abandoned: a late ready call is dropped
    std::unique_ptr<TConnection> connection_;   // last: its thread ends first
};
