#include "io/HandOverQueue.h"

#include <QMetaObject>

namespace kelvarin {

bool HandOverQueue::pushJob(std::unique_ptr<Base> job, bool wakeNow) {
    bool needsWake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        jobs_.push_back(std::move(job));
        if (wakePending_)
            return false;
        if (!wakeNow)
            return true;
        needsWake = true;
        wakePending_ = true;
    }
    if (needsWake)
        wake();
    return false;
}

void HandOverQueue::announce() {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || wakePending_ || jobs_.empty())
            return;
        wakePending_ = true;
    }
    wake();
}

void HandOverQueue::wake() {
    QMetaObject::invokeMethod(
        receiver_, [self = shared_from_this()] { self->drain(); }, Qt::QueuedConnection);
}

// Runs the work queued when the wake-up arrived, and what arrives meanwhile up to the same
// count again; more than that waits for a fresh wake-up, so that a flood of requests
// cannot starve the rest of the owning thread's events. Work is taken one piece at a time,
// so that a piece which spins an event loop of its own keeps the order.
void HandOverQueue::drain() {
    std::size_t budget = 0;
    {
        std::lock_guard lock(mutex_);
        budget = std::max<std::size_t>(jobs_.size(), 1) * 2;
    }
    for (;;) {
        std::unique_ptr<Base> job;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || jobs_.empty()) {
                if (!closed_)
                    wakePending_ = false;
                break;
            }
            if (budget == 0) {
                // wakePending_ stays set: this wake-up stands for the rest.
                wake();
                break;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            --budget;
        }
        ++running_;
        try {
            job->run();
            job.reset();
        } catch (...) {
            // The work catches its own failures; nothing may cross the event loop.
        }
        --running_;
    }
    if (running_ == 0 && isClosed())
        keepAlive_.reset();
}

void HandOverQueue::close() {
    std::deque<std::unique_ptr<Base>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(jobs_);
    }
}

bool HandOverQueue::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void HandOverQueue::keepUntilIdle(std::shared_ptr<void> object) {
    keepAlive_ = std::move(object);
}

} // namespace kelvarin
