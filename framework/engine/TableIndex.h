#pragma once
// The key index of one table cursor through its life (KeyIndex.h): started when a count is asked for
// without waiting, taken in once built, kept through the cursor's own inserts and deletes, and dropped
// when another program changes the table. It lives on the cursor's connection thread; each build runs
// on a connection of its own.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "KeyIndex.h"

class TTableIndex
{
public:
    // queries: the table's, made by its cursor. tell: called (from any thread) when a count may have
    // come in: the build has counted or ended, or a finished build was taken in before its last word
    // (the walk's count, which puts right a kept count that was off) could arrive.
    TTableIndex(TAlias alias, TKeyIndexQueries queries, std::function<void()> tell);
    // Interrupts the builds under way and waits for their threads, which end at once.
    ~TTableIndex();

    // The index, taking a finished build in; null while there is none.
    const TKeyIndex *Take();
    // The build under way whose result will be taken, or null.
    TKeyIndexBuilder *Building() const { return stale_ ? nullptr : builder_.get(); }
    // Starts a build, unless one is under way or the index is in.
    void Start();
    // Another program changed the table: the index goes, and a build under way is abandoned.
    void Drop();
    // Our own write has committed: removed and added are the keys of a delete, an insert, or both for
    // a changed key (both null: the key stayed).
    void OwnWrite(const TRecordKey *removed, const TRecordKey *added);

private:
    TAlias alias_;
    TKeyIndexQueries queries_;
    std::function<void()> tell_;
    std::optional<TKeyIndex> index_;
    std::unique_ptr<TKeyIndexBuilder> builder_;
    std::vector<std::unique_ptr<TKeyIndexBuilder>> abandoned_;  // interrupted, ending; let go once done
    bool stale_ = false;  // we wrote while builder_ was building: its result is not taken
};
