/*
 * Gathers the state of the station's parts into one snapshot, makes it the latest for all readers,
 * and sends events built from it. current() does the gathering, publish() swaps the result in
 * under the mutex, and announce() wraps an event between two publishes. The broker setters store
 * state that current() merges into the next snapshot. Readers on other threads touch only the
 * shared pointer, never the parts.
 */
#include "station/StationStatus.h"

#include "core/StatusFields.h"
#include "devices/Indicator.h"
#include "devices/LightController.h"
#include "devices/PlatformInputs.h"
#include "io/HttpServer.h"
#include "station/AutoSequence.h"
#include "station/BrokerPanel.h"
#include "station/JournalRecorder.h"
#include "station/Lights.h"
#include "station/SerialLine.h"
#include "station/StationApi.h"
#include "station/StationDevices.h"
#include "station/StationView.h"
#include "station/Weighing.h"

namespace kelvarin {

namespace {
QString lineStateName(SerialLine::State state) {
    switch (state) {
    case SerialLine::State::Open:
        return QLatin1String(fields::status::LineOpen);
    case SerialLine::State::Reconnecting:
        return QLatin1String(fields::status::LineReconnecting);
    case SerialLine::State::Closed:
        // Closed shares the final return with any value outside the enum, so an unexpected state
        // is reported as closed, not open.
        break;
    }
    return QLatin1String(fields::status::LineClosed);
}
} // namespace

StationStatus::StationStatus(const Parts& parts, StationView& view, QObject* parent)
    : QObject(parent), parts_(parts), view_(view) {}

StationSnapshot StationStatus::current() const {
    StationSnapshot s;
    parts_.weighing.fill(s);
    parts_.lights.fill(s);
    s.portOpen = parts_.line.isOpen();
    s.polling = parts_.devices.indicator().polling();
    s.debugMode = settings_.debugMode;
    s.lineState = lineStateName(parts_.line.state());
    s.portName = parts_.line.portName();
    s.eventId = parts_.http.lastEventId();
    s.access = settings_.access;
    s.browser = settings_.browser;
    s.journalDir = parts_.journal.dir().value_or(QString());
    s.journalWritable = parts_.journal.writable();
    s.metrics = parts_.metrics;
    s.mqtt = brokerStatus_;
    s.indicatorName = parts_.devices.indicator().name();
    s.lightsName = parts_.devices.lightController().name();
    s.devicesError = parts_.devices.refusal();
    s.lineInUse = parts_.devices.lineInUse();
    s.configWarnings = settings_.warnings;
    s.identity = identity_;
    s.weighings = parts_.journal.weighingsRegistered();
    // Without sensors the snapshot keeps its defaults, and inputsPresent stays false.
    if (const PlatformInputs* inputs = parts_.devices.inputs()) {
        s.inputsPresent = true;
        s.beams = inputs->beams();
        s.inputsProblem = inputs->problem();
    }
    s.occupiedAbove = settings_.occupiedAbove;
    if (parts_.sequence)
        parts_.sequence->fill(s);
    // A refusal is a warning in either case, but becomes brokerError, and with it a health
    // failure, only when the settings asked for the link.
    if (!brokerRefusal_.isEmpty()) {
        s.configWarnings << QStringLiteral("MQTT is off: ") + brokerRefusal_;
        if (brokerWanted_)
            s.brokerError = brokerRefusal_;
    }
    return s;
}

void StationStatus::publish() {
    // Built before the lock is taken, so readers wait for a pointer swap and not for the
    // gathering.
    auto next = std::make_shared<const StationSnapshot>(current());
    {
        const std::lock_guard lock(snapshotMutex_);
        snapshot_ = std::move(next);
    }
    // Emitted after the lock is released: a directly connected slot that calls snapshot() would
    // otherwise block on a mutex its own thread holds.
    Q_EMIT published();
}

std::shared_ptr<const StationSnapshot> StationStatus::snapshot() const {
    // The returned copy shares ownership, so a reader's snapshot survives later publishes.
    const std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

void StationStatus::announce(std::string_view type) {
    publish(); // what the event tells is readable before the event leaves
    const std::shared_ptr<const StationSnapshot> now = snapshot();
    QByteArray data;
    // A type not named in this chain, "line" among them, carries the line's JSON.
    if (type == "weight")
        data = api::weightJson(*now, StationSnapshot::Clock::now());
    else if (type == "lights")
        data = api::lightsJson(*now);
    else if (type == "sequence")
        data = api::sequenceJson(*now);
    else if (type == "inputs")
        data = api::inputsJson(*now, StationSnapshot::Clock::now());
    else
        data = api::lineJson(*now);
    parts_.http.publishEvent(type, std::string_view(data.constData(), std::size_t(data.size())));
    // Again, so that the status names this event: a client that fetched it subscribes from
    // there (a status read just before still names the one before, and gets this one).
    publish();
}

void StationStatus::setBrokerStatus(const QJsonObject& status) {
    // An unchanged status neither publishes nor redraws the panel, so repeated reports cost
    // nothing further.
    if (status == brokerStatus_)
        return;
    brokerStatus_ = status;
    publish();
    const BrokerPanel panel = brokerPanel(status);
    view_.showBrokerPanel(panel.text, panel.detail);
}

// An empty `why` clears an earlier refusal, since current() tests only whether the text is empty.
void StationStatus::setBrokerRefused(const QString& why, bool wanted) {
    brokerRefusal_ = why;
    brokerWanted_ = wanted;
    publish();
}

} // namespace kelvarin
