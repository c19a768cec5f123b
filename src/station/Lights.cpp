#include "station/Lights.h"

#include "core/Guarded.h"
#include "station/JournalRecorder.h"
#include "station/Printable.h"
#include "station/StationView.h"

#include <QDateTime>

namespace kelvarin {

namespace {
const QString NotConnectedText = QStringLiteral("Порт не подключен!");

} // namespace

Lights::Lights(StationView& view, LightController& controller, JournalRecorder& journal,
               Options options, QObject* parent)
    : QObject(parent), view_(view), controller_(&controller), journal_(journal), options_(options),
      journalled_(state_.toStateString()) {}

bool Lights::conflictingGreens(const TrafficLightState& state) const {
    return options_.exclusiveGreen && state.greenCount() > 1;
}

// Each press puts exactly one command on the line: the state of what the panel shows after
// the press.
void Lights::pressButton(int n) {
    TrafficLightState next = state_;
    if (n >= 9) {
        next.toggle(n - 8);
    } else {
        const int light = (n + 1) / 2;
        if (n % 2 == 1)
            next.setRed(light);
        else
            next.setGreen(light);
    }
    if (conflictingGreens(next)) {
        Q_EMIT refused(QStringLiteral("button %1").arg(n));
        view_.beep();
        view_.logLine(QStringLiteral("Светофор ") + QString::number((n + 1) / 2) +
                          QStringLiteral(": зелёный запрещён, пока горит другой зелёный"),
                      LogLine::Event);
        return;
    }
    state_ = next;
    push(QStringLiteral("button %1").arg(n));
}

// "Success" means the whole command went out; the flags and pictures take the new state
// also when it did not, and the reconnect push sends it when the line is back.
KeyAnswer Lights::write(QStringView value, const QString& source, DeliveryDone done) {
    TrafficLightState next = state_;
    if (!next.setFromStateString(value)) {
        view_.logLine(QStringLiteral("HTTP: неверное значение SetTrafficState \"") +
                          printable(value) + QStringLiteral("\""),
                      LogLine::Event);
        return {400, QStringLiteral("Invalid SetTrafficState value")};
    }
    if (conflictingGreens(next)) {
        Q_EMIT refused(source);
        view_.logLine(QStringLiteral("HTTP: SetTrafficState=") + next.toStateString() +
                          QStringLiteral(" отклонён: больше одного зелёного"),
                      LogLine::Event);
        return {409, QStringLiteral("Conflicting greens")};
    }
    state_ = next;
    if (!controller_->ready()) {
        push(source);
        return {503, deliveryReason(Delivery::NotConnected)};
    }
    push(source, std::move(done));
    return {200, deliveryReason(Delivery::Sent)};
}

void Lights::noteChange(const QString& source) {
    source_ = source;
    changedAt_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

void Lights::allRed(const QString& source) {
    state_.setAllRed();
    push(source);
}

void Lights::push(const QString& source, DeliveryDone done) {
    if (options_.debug)
        view_.logLine(QStringLiteral("Traffic state: ") + QString::number(LightMask(state_)),
                      LogLine::Event);
    noteChange(source);
    delivered_ = false;
    const std::uint64_t seq = ++seq_;
    Q_EMIT changed(); // published before the answer of the request that made the change leaves
    // The record and the lights event wait for the command's outcome; the next change
    // already starts from this state.
    const QString from = journalled_;
    journalled_ = state_.toStateString();
    if (!controller_->ready())
        view_.logLine(NotConnectedText, LogLine::Event);
    controller_->send(
        state_, [this, source, seq, from, to = journalled_, done = std::move(done)](Delivery d) {
            journal_.lightChange(source, from, to, d);
            Q_EMIT commanded(source, d);
            outcome(seq, d);
            if (done)
                done(d);
        });
    view_.showLights(state_);
}

// The outcome of change `seq` is what the lights show only while no later change was made.
void Lights::outcome(std::uint64_t seq, Delivery delivery) {
    if (seq == seq_)
        delivered_ = delivery == Delivery::Sent;
    Q_EMIT delivered();
}

// The station lets go of the lights: all red on the line while it is open, and in the
// flags, so that nothing stays green unattended and a reconnect brings no old green back.
void Lights::release(const QString& source) {
    if (!options_.allRedOnExit)
        return;
    state_.setAllRed();
    const QString from = journalled_;
    journalled_ = state_.toStateString();
    Delivery delivery = Delivery::NotConnected;
    if (controller_->ready()) {
        // The one write that waits: the line closes or the program ends right after it.
        controller_->send(state_, [&delivery](Delivery d) { delivery = d; });
        controller_->finish();
    }
    journal_.lightChange(source, from, journalled_, delivery);
    Q_EMIT commanded(source, delivery);
    noteChange(source);
    outcome(++seq_, delivery);
    // The pictures follow; one that cannot be shown must not hold the shutdown up.
    runGuarded([this] { view_.showLights(state_); }, [](const QString&) {});
}

void Lights::fill(StationSnapshot& s) const {
    s.lights = state_.toStateString();
    s.lightsSeq = seq_;
    s.lightsSource = source_;
    s.lightsChangedAt = changedAt_;
    s.lightsDelivered = delivered_;
}

} // namespace kelvarin
