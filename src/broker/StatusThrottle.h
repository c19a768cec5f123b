#pragma once

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <functional>

class QTimer;

namespace kelvarin {

// Passes on the newest of a stream of values at most once per interval: the first value
// at once, a value offered too soon once the interval is over (only the newest of those),
// and a value equal to the last one passed on not at all. Values are compared by their key:
// what counts as a change (a status without the age of its reading, say); a value is its
// own key unless one is given. Lives on its thread's event loop.
class StatusThrottle : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    using Send = std::function<void(const QByteArray&)>;

    StatusThrottle(std::chrono::milliseconds interval, Send send, QObject* parent = nullptr);

    void offer(const QByteArray& value) { offer(value, value); }
    void offer(const QByteArray& value, const QByteArray& key);
    // Forgets what was passed on, so that the next value goes out even when it is equal
    // (after a reconnect, say).
    void reset();

private:
    void sendPending();

    std::chrono::milliseconds interval_;
    Send send_;
    QTimer* timer_;
    QByteArray pending_;
    QByteArray pendingKey_;
    bool hasPending_ = false;
    QByteArray lastKey_;
    bool hasLast_ = false;
    Clock::time_point lastSentAt_;
};

} // namespace kelvarin
