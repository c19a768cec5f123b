/*
 * Runs one short HTTP exchange per timer tick and calls the feed when an answer has come back. The
 * socket pointer is the state: it is set while a probe is under way and null otherwise, and
 * tick(), finishProbe() and the error handler each clear it when they end one.
 */
#include "app/WatchdogProbe.h"

#include <QTcpSocket>
#include <QTimer>

namespace kelvarin {

WatchdogProbe::WatchdogProbe(std::chrono::milliseconds interval, Target target,
                             std::function<void()> feed, QObject* parent)
    : QObject(parent), timer_(new QTimer(this)), target_(std::move(target)),
      feed_(std::move(feed)) {
    timer_->setInterval(interval);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

WatchdogProbe::~WatchdogProbe() = default;

void WatchdogProbe::start() {
    timer_->start();
    // Probes at once instead of waiting out the first interval.
    tick();
}

void WatchdogProbe::tick() {
    // A probe still waiting after a whole interval did not come back: it feeds nothing.
    if (probe_) {
        // Disconnected before abort(), which may emit disconnected() and so run finishProbe() on
        // the probe being given up.
        probe_->disconnect(this);
        probe_->abort();
        probe_->deleteLater();
        probe_ = nullptr;
    }
    const std::optional<ProbeTarget> target = target_();
    if (!target) {
        feed_();
        return;
    }
    probe_ = new QTcpSocket(this);
    received_.clear();
    // An IPv6 address needs brackets in the Host header: ::1 becomes [::1].
    const QByteArray host = target->address.contains(u':') ? "[" + target->address.toLatin1() + "]"
                                                           : target->address.toLatin1();
    const QByteArray request = "GET /api/health HTTP/1.1\r\nHost: " + host +
                               "\r\nConnection: close\r\nUser-Agent: kelvarin-watchdog\r\n\r\n";
    connect(probe_, &QTcpSocket::connected, this, [this, request] { probe_->write(request); });
    connect(probe_, &QTcpSocket::readyRead, this, [this] { received_ += probe_->readAll(); });
    connect(probe_, &QTcpSocket::disconnected, this, [this] { finishProbe(); });
    connect(probe_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // the answer's end; disconnected() follows
        probe_->disconnect(this);
        // Deleted later because this runs inside the socket's own signal. The feed is not called,
        // so a refused connection counts as no answer.
        probe_->deleteLater();
        probe_ = nullptr;
    });
    probe_->connectToHost(target->address, target->port);
}

// The server closes the connection after its answer: an answer's status line means the
// listener accepted and the I/O thread answered.
void WatchdogProbe::finishProbe() {
    // Collects bytes that no readyRead() has delivered yet.
    received_ += probe_->readAll();
    // The blank line shows that the headers arrived whole; a 503 passes as well as a 200, and the
    // body is not looked at.
    const bool answered = received_.startsWith("HTTP/1.1 ") && received_.contains("\r\n\r\n");
    probe_->disconnect(this);
    probe_->deleteLater();
    probe_ = nullptr;
    if (answered)
        feed_();
}

} // namespace kelvarin
