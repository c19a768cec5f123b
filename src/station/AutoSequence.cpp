/*
 * Runs the light phases from snapshots of the station. A timer tick, an outside call or a
 * registration leads to evaluate(), which condenses the snapshot for nextPhase() and, on a new
 * phase, calls enter() to journal it, set its lights and signal the change. Flags such as
 * registered_ and lightsFailed_ carry news from the callers to the next look. configure() has to
 * come before begin() or setRunning(), as without a plan the sequence does not start.
 */
#include "station/AutoSequence.h"

#include "station/JournalRecorder.h"
#include "station/Lights.h"
#include "station/StationView.h"

#include <QDateTime>
#include <utility>

namespace kelvarin {

namespace {

// What the sequence saw, for the journal: "entry=0 exit=1", "inputs lost", "no inputs".
QString seenText(const StationSnapshot& s, StationSnapshot::Clock::time_point now) {
    QString text = s.weightCurrent(now) ? QString() : QStringLiteral("weight not current; ");
    if (!s.inputsPresent)
        return text + QStringLiteral("no inputs");
    if (!s.beams)
        return text + QStringLiteral("inputs lost");
    return text +
           QStringLiteral("entry=%1 exit=%2").arg(int(s.beams->entry)).arg(int(s.beams->exit));
}

} // namespace

AutoSequence::AutoSequence(Lights& lights, JournalRecorder& journal, StationView& view, Now now,
                           Reachable lightsReachable, QObject* parent)
    : QObject(parent), lights_(lights), journal_(journal), view_(view), now_(std::move(now)),
      lightsReachable_(std::move(lightsReachable)) {
    tick_.setInterval(TickMs);
    connect(&tick_, &QTimer::timeout, this, &AutoSequence::evaluate);
}

void AutoSequence::begin() {
    if (settings_.autoAtStart && settings_.plan)
        setRunning(true, QStringLiteral("start-up"));
}

QString AutoSequence::setRunning(bool on, const QString& source) {
    if (on && !settings_.plan)
        return settings_.error;
    // A repeated switch returns before the journal, so it leaves no second record.
    if (on == running_)
        return {};
    running_ = on;
    lights_.setAutomatic(on);
    journal_.sequence(on ? QStringLiteral("auto") : QStringLiteral("off"), source);
    view_.logLine(on ? QStringLiteral("Светофоры: автоматический цикл включён (%1)").arg(source)
                     : QStringLiteral("Светофоры: автоматический цикл выключен (%1)").arg(source),
                  LogLine::Event);
    if (on) {
        // Nothing is known yet: all red until the platform is seen.
        registered_ = false;
        registering_ = false;
        // Entered directly, since phase_ may already be Fault and evaluate() enters a phase on a
        // change; the lights would then not be set at the start.
        enter(SequencePhase::Fault, now_());
        tick_.start();
        evaluate();
    } else {
        tick_.stop();
        Q_EMIT changed();
    }
    return {};
}

void AutoSequence::halt() {
    running_ = false;
    tick_.stop();
}

void AutoSequence::weighingRegistered() {
    registering_ = false;
    if (!running_)
        return;
    registered_ = true;
    evaluate();
}

void AutoSequence::lightsFailed(bool failed) {
    lightsFailed_ = failed;
}

void AutoSequence::evaluate() {
    if (!running_ || !settings_.plan)
        return;
    const StationSnapshot s = now_();
    const auto now = StationSnapshot::Clock::now();
    SequenceSeen seen;
    // lightsFailed_ changes only through lightsFailed(), so a device that answers again still
    // counts as out of reach until a call with false.
    seen.lightsReachable = lightsReachable_() && !lightsFailed_;
    // A weight that is not current is left unset rather than passed on as a value.
    if (s.weightCurrent(now))
        seen.weight = s.weightValue;
    seen.sensors = s.inputsPresent;
    seen.beams = s.beams;
    // Taking and clearing the flag in one step makes a registration count for one look, so it
    // cannot let a later vehicle go.
    seen.registered = std::exchange(registered_, false);
    const SequencePhase next = nextPhase(phase_, seen, *settings_.plan);
    if (next != phase_) {
        enter(next, s);
    } else if (phase_ == SequencePhase::Fault && lightsFailed_ && lightsReachable_() &&
               (!lastResend_.isValid() || lastResend_.hasExpired(RetryMs))) {
        // The device is back, but the all red it missed was never sent again.
        lastResend_.start();
        lights_.setBySequence(TrafficLightState{}, QStringLiteral("sequence fault"));
    }
    if (settings_.autoRegister && wantsRegistration(s)) {
        // Set before the signal: a directly connected slot may clear registering_ while it runs,
        // and setting it afterwards would block further registrations.
        registering_ = true;
        lastTry_.start();
        Q_EMIT registerNow();
    }
}

bool AutoSequence::wantsRegistration(const StationSnapshot& s) const {
    const auto now = StationSnapshot::Clock::now();
    const std::optional<bool> positioned = s.positioned(now);
    // An invalid timer means no try yet, so the first registration does not wait out the 1000 ms.
    return running_ && phase_ == SequencePhase::Occupied && !registering_ &&
           (!lastTry_.isValid() || lastTry_.hasExpired(RetryMs)) && s.weightStable(now) &&
           (positioned ? *positioned : !s.inputsPresent);
}

void AutoSequence::enter(SequencePhase phase, const StationSnapshot& s) {
    // The phase and its time are set before changed(), so that a slot calling fill() gets the new
    // ones.
    phase_ = phase;
    since_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    const QString name = sequencePhaseName(phase);
    journal_.sequence(name, QStringLiteral("sequence"), seenText(s, StationSnapshot::Clock::now()));
    lights_.setBySequence(settings_.plan ? settings_.plan->lightsOf(phase) : TrafficLightState{},
                          QStringLiteral("sequence ") + name);
    Q_EMIT changed();
}

void AutoSequence::fill(StationSnapshot& s) const {
    if (!running_)
        return;
    s.sequencePhase = sequencePhaseName(phase_);
    s.sequenceSince = since_;
}

} // namespace kelvarin
