#pragma once

#include <QObject>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kelvarin {

// Work handed from the HTTP server's I/O thread to the thread that owns the server.
// push() never blocks on that thread: it queues the work and posts one wake-up when the
// queue goes from empty to non-empty; the owning thread then runs everything queued, in
// order, in one go.
class HandOverQueue : public std::enable_shared_from_this<HandOverQueue> {
public:
    // The wake-ups are delivered to the receiver's thread. Call before the first push.
    void open(QObject* receiver) { receiver_ = receiver; }

    // Any thread. The work may be move-only; it is dropped unrun once the queue is closed.
    template <class Work> void push(Work&& work) {
        pushJob(std::make_unique<Job<std::decay_t<Work>>>(std::forward<Work>(work)), true);
    }
    // Like push(), but for work that may wait for the next wake-up: it wakes the owning
    // thread only through announce(). Returns true when the caller has to make sure that
    // announce() follows (nothing else will wake the owning thread for it).
    template <class Work> bool pushQuietly(Work&& work) {
        return pushJob(std::make_unique<Job<std::decay_t<Work>>>(std::forward<Work>(work)), false);
    }
    // Any thread: wakes the owning thread for work pushed quietly, unless a wake-up is
    // already on its way.
    void announce();

    // Owning thread: drops the work not run yet, and runs no more.
    void close();
    bool isClosed() const;
    // Owning thread: whether a piece of work is running right now (stop() called from
    // inside one).
    bool running() const { return running_ > 0; }
    // Owning thread: keeps the object alive until no work is running any more.
    void keepUntilIdle(std::shared_ptr<void> object);

private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <class Work> struct Job final : Base {
        explicit Job(Work&& w) : work(std::move(w)) {}
        explicit Job(const Work& w) : work(w) {}
        void run() override { work(); }
        Work work;
    };

    bool pushJob(std::unique_ptr<Base> job, bool wakeNow);
    void wake();
    void drain();

    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<Base>> jobs_;
    bool wakePending_ = false;
    bool closed_ = false;
    QObject* receiver_ = nullptr;
    int running_ = 0; // owning thread only
    std::shared_ptr<void> keepAlive_;
};

} // namespace kelvarin
