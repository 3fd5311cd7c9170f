#pragma once
// The thread of one database connection. A Qt SQL connection belongs to the thread that opened it,
// so every statement of a connection runs on its own thread, one piece of work at a time, in the order
// the work was handed in. Run waits for its work and keeps the caller's synchronous shape (on the GUI
// thread the window stays alive meanwhile: Wait.h); Post hands work in without waiting.
//
// Cancelling: Cancel marks every piece of work handed in so far as cancelled and interrupts the
// statement under way. Work asks Cancelled() before each statement (TConnection does) and raises
// ECancelled; it still runs, so it can end what it began (a rollback) and say what was cancelled.
#include <QString>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "Wait.h"

// Background work (a builder's count, index or view keys) yields the processor to the window's own
// connection: a builder starting on the processor where that connection's thread runs would
// otherwise hold it for a whole time slice, and the user's step with it.
enum class TThreadPriority { Normal, Background };

class TDatabaseThread
{
public:
    explicit TDatabaseThread(TThreadPriority priority = TThreadPriority::Normal);
    // Runs the work still queued, then ends the thread and waits for it.
    ~TDatabaseThread();
    TDatabaseThread(const TDatabaseThread &) = delete;
    TDatabaseThread &operator=(const TDatabaseThread &) = delete;

    // Runs work on this thread and returns its result, raising what it raised. On this thread
    // itself it runs at once. info says what the wait is for; its cancel is filled in here.
    template <typename F>
    auto Run(F &&work, TWaitInfo info = {}) -> std::invoke_result_t<F &>
    {
        using Result = std::invoke_result_t<F &>;
        if (OnThread()) return work();
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
        auto job = std::make_shared<Job>();
        job->work = [&] {
            if constexpr (std::is_void_v<Result>) work();
            else result.emplace(work());
        };
        enqueue(job);
        info.cancel = [this] { Cancel(); };
        Waiting::For(job->done, info);
        if (job->failure) std::rethrow_exception(job->failure);
        if constexpr (!std::is_void_v<Result>) return std::move(*result);
    }
    // Queues work without waiting for it. What it raises is dropped: it says so itself.
    void Post(std::function<void()> work);

    bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Any thread: cancels the work handed in so far (see above).
    void Cancel();
    // On this thread: whether the work under way has been cancelled.
    bool Cancelled() const;
    // Stops the statement under way; thread-safe and quick (it must not wait for a network). Called
    // by Cancel while the work it interrupts is under way, never for the next one. Set before use.
    std::function<void()> Interrupt;

private:
    struct Job
    {
        std::function<void()> work;
        std::exception_ptr failure;
        TCompletion done;
        quint64 serial = 0;
    };
    void enqueue(const std::shared_ptr<Job> &job);
    void loop();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::atomic<size_t> queuedCount_{0};  // queue_.size(), for a look without the lock
    bool stopping_ = false;
    quint64 nextSerial_ = 1;
    std::atomic<quint64> cancelledBelow_{0};  // work with a smaller serial is cancelled
    std::atomic<quint64> running_{0};         // the serial of the work under way, 0 between pieces
    std::thread thread_;
};
