/*
 * Passes the end of a job from the thread that did it to the one waiting, and chooses how the GUI
 * thread waits. TCompletion keeps its state twice: under the mutex for sleepers and the wake
 * function, and as an atomic that WaitFor spins on first. Waiting::For blocks briefly on the GUI
 * thread, then hands over to the installed waiter.
 */
#include "Wait.h"

#include <QCoreApplication>
#include <QThread>

void TCompletion::Finish()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        doneFlag_.store(true, std::memory_order_release);
        // The mutex is held here, so wake must not call back into this completion. ClearWake takes
        // the same lock and thus returns after a running wake has ended.
        if (wake_) wake_();
        wake_ = nullptr;
    }
    finished_.notify_all();
}

bool TCompletion::Finished() const
{
    std::lock_guard lock(mutex_);
    return done_;
}

void TCompletion::Wait()
{
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
}

bool TCompletion::WaitFor(std::chrono::microseconds timeout)
{
    if (SpinFor(std::min(timeout, Waiting::SpinFirst), [this] { return doneFlag_.load(std::memory_order_acquire); }))
        return true;
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, timeout, [this] { return done_; });
}

bool TCompletion::SetWake(std::function<void()> wake)
{
    std::lock_guard lock(mutex_);
    if (done_) return false;
    wake_ = std::move(wake);
    return true;
}

void TCompletion::ClearWake()
{
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
}

namespace {
TWaiter *installed = nullptr;

bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
}

void Waiting::Install(TWaiter *waiter) { installed = waiter; }

void Waiting::For(TCompletion &completion, const TWaitInfo &info)
{
    if (installed && onGuiThread()) {
        if (!completion.WaitFor(BlockFirst)) installed->Wait(completion, info);
    } else {
        completion.Wait();
    }
}

bool Waiting::Busy() { return installed && onGuiThread() && installed->Busy(); }

void Waiting::WhenIdle(QObject *context, std::function<void()> fn)
{
    if (installed && installed->Busy()) installed->WhenIdle(context, std::move(fn));
    else fn();
}
