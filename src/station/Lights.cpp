#include "station/Lights.h"

#include "core/Guarded.h"
#include "station/JournalRecorder.h"
#include "station/Printable.h"
#include "station/StationView.h"

#include <QDateTime>
#include <utility>

namespace kelvarin {

namespace {
const QString NotConnectedText = QStringLiteral("Порт не подключен!");
const QString PlatformOccupiedText = QStringLiteral("Platform occupied");
const QString AutomaticText = QStringLiteral("Automatic sequence");

} // namespace

Lights::Lights(StationView& view, LightController& controller, JournalRecorder& journal,
               Options options, QObject* parent)
    : QObject(parent), view_(view), controller_(&controller), journal_(journal), options_(options),
      journalled_(state_.toStateString()) {}

bool Lights::conflictingGreens(const TrafficLightState& state) const {
    return options_.exclusiveGreen && state.greenCount() > 1;
}

QString Lights::interlockRefusal(const TrafficLightState& next) const {
    if (automatic_)
        return AutomaticText;
    if (conflictingGreens(next))
        return QStringLiteral("Conflicting greens");
    const std::optional<double> weight = currentWeight_ ? currentWeight_() : std::nullopt;
    if (platformOccupiedRefuses(options_.occupied, weight, state_, next))
        return PlatformOccupiedText;
    return {};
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
    const QString why = interlockRefusal(next);
    if (!why.isEmpty()) {
        const QString source = QStringLiteral("button %1").arg(n);
        Q_EMIT refused(source);
        view_.beep();
        const QString light = QString::number(n >= 9 ? n - 8 : (n + 1) / 2);
        if (why == AutomaticText) {
            journal_.lightRefused(source, state_.toStateString(), next.toStateString(), why);
            view_.logLine(QStringLiteral("Светофоры ведёт автоматический цикл: кнопка отклонена"),
                          LogLine::Event);
        } else if (why == PlatformOccupiedText) {
            journal_.lightRefused(source, state_.toStateString(), next.toStateString(), why);
            view_.logLine(QStringLiteral("Светофор ") + light +
                              QStringLiteral(": зелёный запрещён, пока платформа занята"),
                          LogLine::Event);
        } else {
            view_.logLine(QStringLiteral("Светофор ") + light +
                              QStringLiteral(": зелёный запрещён, пока горит другой зелёный"),
                          LogLine::Event);
        }
        return;
    }
    state_ = next;
    push(QStringLiteral("button %1").arg(n));
}

// "Success" means the whole command went out. A write that did not leaves the flags as the
// line last took them, so that nothing refused or failed reaches the lights later.
KeyAnswer Lights::write(QStringView value, const QString& source, DeliveryDone done) {
    TrafficLightState next = state_;
    if (!next.setFromStateString(value)) {
        view_.logLine(QStringLiteral("HTTP: неверное значение SetTrafficState \"") +
                          printable(value) + QStringLiteral("\""),
                      LogLine::Event);
        return {400, QStringLiteral("Invalid SetTrafficState value")};
    }
    const QString why = interlockRefusal(next);
    if (!why.isEmpty()) {
        // Journalled by the caller's trace of refused writes, a record per source and cause a
        // minute, so that a flood of them cannot flood the journal.
        Q_EMIT refused(source);
        const bool occupied = why == PlatformOccupiedText;
        view_.logLine(QStringLiteral("HTTP: SetTrafficState=") + next.toStateString() +
                          (why == AutomaticText ? QStringLiteral(" отклонён: автоматический цикл")
                           : occupied ? QStringLiteral(" отклонён: платформа занята")
                                      : QStringLiteral(" отклонён: больше одного зелёного")),
                      LogLine::Event);
        return {409, why};
    }
    if (!controller_->ready()) {
        // Nothing goes out, now or later; the record tells of the command all the same.
        journal_.lightChange(source, journalled_, next.toStateString(), Delivery::NotConnected);
        Q_EMIT commanded(source, Delivery::NotConnected);
        view_.logLine(NotConnectedText, LogLine::Event);
        return {503, deliveryReason(Delivery::NotConnected)};
    }
    state_ = next;
    push(source, std::move(done), true);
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

void Lights::restore(const QString& source) {
    if (!automatic_)
        state_ = taken_;
    push(source);
}

void Lights::setBySequence(const TrafficLightState& state, const QString& source) {
    TrafficLightState next = state;
    const std::optional<double> weight = currentWeight_ ? currentWeight_() : std::nullopt;
    if (conflictingGreens(next) || platformOccupiedRefuses(options_.occupied, weight, state_, next))
        next.setAllRed();
    state_ = next;
    push(source);
}

void Lights::push(const QString& source, DeliveryDone done, bool undoOnFailure) {
    if (options_.debug)
        view_.logLine(QStringLiteral("Traffic state: ") + QString::number(LightMask(state_)),
                      LogLine::Event);
    noteChange(source);
    delivered_ = false;
    const std::uint64_t seq = ++seq_;
    Q_EMIT changed(); // published before the answer of the request that made the change leaves
    // The record and the lights event wait for the command's outcome; the next change
    // already starts from this state.
    Command command{source, journalled_, state_, seq, undoOnFailure, std::move(done)};
    journalled_ = state_.toStateString();
    if (!controller_->ready())
        view_.logLine(NotConnectedText, LogLine::Event);
    if (busy_ || waiting_) {
        if (waiting_) {
            // Never sent: the change this one records starts where the replaced one did.
            const Command replaced = std::exchange(*waiting_, {});
            command.from = replaced.from;
            settle(replaced, Delivery::Superseded);
        }
        waiting_ = std::move(command);
    } else {
        dispatch(std::move(command));
    }
    view_.showLights(state_);
}

void Lights::dispatch(Command command) {
    busy_ = true;
    const TrafficLightState state = command.state;
    controller_->send(state, [this, command = std::move(command)](Delivery d) {
        busy_ = false;
        settle(command, d);
        if (waiting_ && !busy_) {
            Command next = std::move(*waiting_);
            waiting_.reset();
            dispatch(std::move(next));
        }
    });
}

void Lights::settle(const Command& command, Delivery delivery) {
    journal_.lightChange(command.source, command.from, command.state.toStateString(), delivery);
    Q_EMIT commanded(command.source, delivery);
    outcome(command.seq, delivery, command.state, command.undoOnFailure);
    if (command.done)
        command.done(delivery);
}

// The outcome of change `seq` is what the lights show only while no later change was made.
void Lights::outcome(std::uint64_t seq, Delivery delivery, const TrafficLightState& sent,
                     bool undoOnFailure) {
    if (delivery == Delivery::Sent)
        taken_ = sent;
    if (seq == seq_) {
        delivered_ = delivery == Delivery::Sent;
        if (!delivered_ && undoOnFailure && !(state_ == taken_)) {
            state_ = taken_;
            journalled_ = state_.toStateString();
            Q_EMIT changed();
            runGuarded([this] { view_.showLights(state_); }, [](const QString&) {});
        }
    }
    Q_EMIT delivered();
}

// The station lets go of the lights: all red on the line while it is open, and in the
// flags, so that nothing stays green unattended and a reconnect brings no old green back.
void Lights::release(const QString& source) {
    if (!options_.allRedOnExit)
        return;
    if (waiting_) {
        const Command replaced = std::exchange(*waiting_, {});
        waiting_.reset();
        settle(replaced, Delivery::Superseded);
    }
    state_.setAllRed();
    taken_.setAllRed(); // nothing the station let go of comes back with the line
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
    outcome(++seq_, delivery, state_, false);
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
