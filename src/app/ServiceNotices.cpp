/*
 * Reports the station's life to the service manager in three stages: ready, periodic news,
 * stopping. ready() picks one source for the periodic part, either the watchdog probe, whose feed
 * also carries the status line, or a plain timer. stopping() ends whichever was chosen before it
 * sends the last state.
 */
#include "app/ServiceNotices.h"

#include "app/ServiceManager.h"
#include "app/WatchdogProbe.h"
#include "io/HttpServer.h"
#include "station/Station.h"
#include "station/StationStatus.h"

#include <QTimer>

namespace kelvarin {

namespace {
// The status line is renewed this often when no watchdog renews it.
constexpr std::chrono::seconds StatusInterval{5};
} // namespace

ServiceNotices::ServiceNotices(Station& station, QObject* parent)
    : QObject(parent), station_(station) {}

QByteArray ServiceNotices::statusLine() const {
    const std::shared_ptr<const StationSnapshot> s = station_.status().snapshot();
    if (!s)
        return "STATUS=starting";
    // One time is used for both questions, so the weight's state and the reason for it are judged
    // at the same moment.
    const auto now = StationSnapshot::Clock::now();
    const QString weight = s->weightCurrent(now)
                               ? QStringLiteral("weight %1 current").arg(s->weightText)
                               : QStringLiteral("weight stale (%1)").arg(s->staleReason(now));
    return QStringLiteral("STATUS=line %1, %2, lights %3")
        .arg(s->lineState, weight, s->lights)
        .toUtf8();
}

void ServiceNotices::ready() {
    if (!service::isNotified())
        return;
    service::notify("READY=1\n" + statusLine());
    if (const auto interval = service::watchdogInterval()) {
        // Twice in each interval, as the service manager advises.
        const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 2);
        // A 30 s watchdog gives a probe every 15 s. Under 2 ms the half rounds down to 0 ms, which
        // would make the timer fire without pause, so it is raised to 1 ms.
        probe_ = new WatchdogProbe(
            std::max(half, std::chrono::milliseconds(1)),
            [this]() -> std::optional<ProbeTarget> {
                // Looked up at each tick, so a server that stops or changes its port is followed.
                const HttpServer& server = station_.httpServer();
                if (!server.active())
                    return std::nullopt;
                const QString bind = station_.settings().Bind.trimmed();
                // A blank Bind setting is probed on the loopback address.
                return ProbeTarget{bind.isEmpty() ? QStringLiteral("127.0.0.1") : bind,
                                   server.port()};
            },
            [this] { service::notify("WATCHDOG=1\n" + statusLine()); }, this);
        probe_->start();
        return;
    }
    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(StatusInterval);
    connect(statusTimer_, &QTimer::timeout, this, [this] { service::notify(statusLine()); });
    statusTimer_->start();
}

void ServiceNotices::stopping() {
    if (!service::isNotified())
        return;
    if (probe_)
        probe_->deleteLater(); // the service manager stops watching with STOPPING=1
    // Cleared so that a second call does not touch the object already handed over for deletion.
    probe_ = nullptr;
    // Stopped first, or a late tick could replace the "stopping" status.
    if (statusTimer_)
        statusTimer_->stop();
    service::notify("STOPPING=1\nSTATUS=stopping");
}

} // namespace kelvarin
