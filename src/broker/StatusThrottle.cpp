#include "broker/StatusThrottle.h"

#include <QTimer>

namespace kelvarin {

StatusThrottle::StatusThrottle(std::chrono::milliseconds interval, Send send, QObject* parent)
    : QObject(parent), interval_(interval), send_(std::move(send)), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { sendPending(); });
}

void StatusThrottle::offer(const QByteArray& value) {
    if (hasLast_ && value == last_ && !timer_->isActive())
        return;
    pending_ = value;
    hasPending_ = true;
    if (timer_->isActive())
        return; // goes out when the interval is over, as the newest then
    const auto since = Clock::now() - lastSentAt_;
    if (!hasLast_ || since >= interval_) {
        sendPending();
        return;
    }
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
    if (hasLast_ && pending_ == last_)
        return;
    last_ = pending_;
    hasLast_ = true;
    lastSentAt_ = Clock::now();
    send_(last_);
}

} // namespace kelvarin
