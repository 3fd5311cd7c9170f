#pragma once
// A table whose cursor fails its Nth call, or holds it, for fault and wait tests: each statement
// prepared, each statement run (BEGIN and COMMIT included) and each look for other programs' changes
// counts as one call. The calls run on the connection's thread; the test sets them from its own.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Connection.h"
#include "Table.h"
#include "TableCursor.h"

class FaultCursor : public TTableCursor
{
public:
    FaultCursor(std::shared_ptr<TConnection> connection, const QString &tableName)
        : TTableCursor(connection, tableName), connection_(std::move(connection))
    {
    }
    std::atomic<int> FailAt = 0;  // the call that fails, counted from 1 since it was set; 0: none
    std::atomic<int> HoldAt = 0;  // the call that waits until Release() or a cancel; 0: none
    std::atomic<int> Calls = 0;
    std::atomic<bool> Fired = false;
    std::atomic<bool> Holding = false;  // a call is held now

    void Release()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

protected:
    void BeforeStatement(Stage stage) override
    {
        const int call = ++Calls;
        if (call == HoldAt) hold();
        if (FailAt <= 0 || call != FailAt) return;
        Fired = true;
        static const char *const names[] = {"prepare", "step", "check"};
        throw EDBEngineError(QStringLiteral("injected fault at call %1 (%2)").arg(call).arg(names[int(stage)]));
    }

private:
    // As a statement the database takes its time over: until released, or until the user cancels
    // (then the statement that follows says so, as an interrupted one would).
    void hold()
    {
        std::unique_lock lock(mutex_);
        released_ = false;
        Holding = true;
        while (!released_ && !connection_->Cancelled()) changed_.wait_for(lock, std::chrono::milliseconds(5));
        Holding = false;
    }

    std::shared_ptr<TConnection> connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

class FaultTable : public TTable
{
public:
    using TTable::TTable;
    FaultCursor *Cursor = nullptr;  // the open cursor, owned by the table

    // Makes call n from now fail (0: none).
    void FailAt(int n)
    {
        Cursor->FailAt = n;
        Cursor->HoldAt = 0;
        Cursor->Calls = 0;
        Cursor->Fired = false;
    }
    // Makes call n from now wait until Cursor->Release() or a cancel (0: none).
    void HoldAt(int n)
    {
        Cursor->HoldAt = n;
        Cursor->FailAt = 0;
        Cursor->Calls = 0;
    }
    bool Fired() const { return Cursor && Cursor->Fired; }

protected:
    std::unique_ptr<TCursor> OpenCursor() override
    {
        auto cursor = std::make_unique<FaultCursor>(TConnection::ForAlias(DatabaseName), TableName);
        Cursor = cursor.get();
        return cursor;
    }
};
