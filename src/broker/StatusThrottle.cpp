/*
 * Holds one pending value and sends it at once or from a single-shot timer, with sendPending() as
 * the one place where values go out.
 */
#include "broker/StatusThrottle.h"

#include <QTimer>

namespace kelvarin {

StatusThrottle::StatusThrottle(std::chrono::milliseconds interval, Send send, QObject* parent)
    : QObject(parent), interval_(interval), send_(std::move(send)), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { sendPending(); });
}

void StatusThrottle::offer(const QByteArray& value, const QByteArray& key) {
    // With the timer running even an equal key replaces the pending value: after A is sent, B and
    // then A within the interval send nothing more, as sendPending() drops the last A.
    if (hasLast_ && key == lastKey_ && !timer_->isActive())
        return;
    pending_ = value;
    pendingKey_ = key;
    hasPending_ = true;
    if (timer_->isActive())
        return; // goes out when the interval is over, as the newest then
    const auto since = Clock::now() - lastSentAt_;
    if (!hasLast_ || since >= interval_) {
        sendPending();
        return;
    }
    // Rounded up, as the timer sends without looking at the clock again: 149.6 ms left become 150.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(interval_ - since);
    timer_->start(int(wait.count()));
}

void StatusThrottle::reset() {
    hasLast_ = false;
    timer_->stop();
    if (hasPending_)
        sendPending();
}

void StatusThrottle::sendPending() {
    if (!hasPending_)
        return;
    hasPending_ = false;
    if (hasLast_ && pendingKey_ == lastKey_)
        return;
    lastKey_ = pendingKey_;
    hasLast_ = true;
    lastSentAt_ = Clock::now();
    send_(pending_);
}

} // namespace kelvarin
