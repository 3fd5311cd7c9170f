#include "DatabaseThread.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {
// The calling thread's nice value, raised to the lowest priority. Not SCHED_IDLE: a window waiting
// for the builder (when it closes) must not wait for a busy machine to leave it a moment.
void lowerPriority()
{
#ifdef __linux__
    setpriority(PRIO_PROCESS, gettid(), 19);  // per thread on Linux
#endif
}
}

TDatabaseThread::TDatabaseThread(TThreadPriority priority)
    : thread_([this, priority] {
          if (priority == TThreadPriority::Background) lowerPriority();
          loop();
      })
{
}

TDatabaseThread::~TDatabaseThread()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    thread_.join();
}

void TDatabaseThread::enqueue(const std::shared_ptr<Job> &job)
{
    {
        std::lock_guard lock(mutex_);
        job->serial = nextSerial_++;
        queue_.push_back(job);
        queuedCount_ = queue_.size();
    }
    queued_.notify_one();
}

void TDatabaseThread::Post(std::function<void()> work)
{
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    enqueue(job);
}

void TDatabaseThread::Cancel()
{
    // Under the lock the work under way cannot change, so the interrupt reaches that work only.
    std::lock_guard lock(mutex_);
    cancelledBelow_ = nextSerial_;
    if (running_ && Interrupt) Interrupt();
}

bool TDatabaseThread::Cancelled() const { return running_ != 0 && running_ < cancelledBelow_; }

void TDatabaseThread::loop()
{
    for (;;) {
        std::shared_ptr<Job> job;
        // A caller that waited for an answer usually hands in its next piece at once.
        SpinFor(Waiting::SpinFirst, [this] { return queuedCount_.load() > 0; });
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything handed in is done
            job = std::move(queue_.front());
            queue_.pop_front();
            queuedCount_ = queue_.size();
            running_ = job->serial;
        }
        try {
            job->work();
        } catch (...) {
            job->failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            running_ = 0;
        }
        job->done.Finish();
    }
}
