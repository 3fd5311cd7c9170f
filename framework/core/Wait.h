#pragma once
// Waiting for work done on another thread: the engine's statements run on a thread of each database
// connection, and its callers keep their synchronous shape. On the GUI thread the windowing layer
// installs a TWaiter that keeps the window alive while the caller waits (it repaints, answers the
// window manager, holds input and offers to cancel); elsewhere a wait simply blocks.
//
// While the GUI thread waits, events are delivered from inside the call. Code that an event can
// reach and that would call the database again (a timer, a posted call, a resize) must not run in
// the middle of another call: it asks Waiting::Busy() and puts itself off with Waiting::WhenIdle().
#include <QString>
#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <functional>
#include <mutex>

class QObject;

// The end of one piece of work, finished once by the thread that did it and waited for by another.
class TCompletion
{
public:
    // Any thread, once: marks the work done, wakes a waiter and calls the wake function.
    void Finish();
    bool Finished() const;
    // Blocks until finished.
    void Wait();
    // Blocks until finished or until timeout has passed; whether it finished.
    bool WaitFor(std::chrono::microseconds timeout);
    // Has wake called (on the finishing thread, under the completion's lock) when the work finishes;
    // false, keeping nothing, when it has finished already. ClearWake before what wake uses is gone.
    bool SetWake(std::function<void()> wake);
    void ClearWake();

private:
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::atomic<bool> doneFlag_{false};  // done_, for a look without the lock
    std::function<void()> wake_;
};

// What a wait is for, as the user is told, and how to stop it.
struct TWaitInfo
{
    QString where;                 // the database waited for: "DBDEMOS (database fish on server db.example.org)"
    std::function<void()> cancel;  // asks the work to stop; called on the waiting thread, returns at once
};

class TWaiter
{
public:
    virtual ~TWaiter() = default;
    // Returns once completion has finished. Called on the GUI thread only.
    virtual void Wait(TCompletion &completion, const TWaitInfo &info) = 0;
    // Whether a wait is under way, or what it held up is still to be carried out.
    virtual bool Busy() const = 0;
    // Runs fn once Busy() is false (the GUI thread's event loop carries it out).
    virtual void WhenIdle(QObject *context, std::function<void()> fn) = 0;
};

// Looks at done() until it holds or for at most timeout, yielding the core between looks: waking a
// thread that sleeps costs tens of microseconds, more than most answers take. Whether it held.
template <typename Done>
bool SpinFor(std::chrono::microseconds timeout, Done done)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        if (done()) return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return done();
}

namespace Waiting {
// How long the GUI thread simply blocks before it waits with the window alive: most statements are
// answered sooner, and then no event is delivered from inside the call.
constexpr std::chrono::microseconds BlockFirst{3000};
// How long of that it looks for the answer before it sleeps.
constexpr std::chrono::microseconds SpinFirst{200};
// The GUI thread's waiter; null (the default) makes every wait a plain blocking one. The caller
// keeps it alive while installed.
void Install(TWaiter *waiter);
// Waits for completion: through the installed waiter on the GUI thread, blocking elsewhere.
void For(TCompletion &completion, const TWaitInfo &info);
// On the GUI thread: whether a wait is under way there (see the header's comment).
bool Busy();
// Runs fn on the GUI thread, in context's lifetime, once no wait is under way: at once when none is.
void WhenIdle(QObject *context, std::function<void()> fn);
}
