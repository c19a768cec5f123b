#pragma once

#include "core/LightSequence.h"
#include "station/StationSnapshot.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace kelvarin {

class JournalRecorder;
class Lights;
class StationView;

// The automatic light sequence ([Sequence] Mode=auto, or PUT /api/sequence) as the station
// runs it: it looks at what the station sees (the snapshot, and whether the lights' device
// takes commands) at every change and every tick, moves through the phases (nextPhase), and
// sets each phase's lights through Lights, the door of every write. Each phase entered is a
// journal record and an event. Main thread.
class AutoSequence : public QObject {
    Q_OBJECT
public:
    static constexpr int TickMs = 100;
    using Now = std::function<StationSnapshot()>;
    using Reachable = std::function<bool()>;

    AutoSequence(Lights& lights, JournalRecorder& journal, StationView& view, Now now,
                 Reachable lightsReachable, QObject* parent = nullptr);

    // The settings read at start.
    void configure(const SequenceSettings& settings) { settings_ = settings; }
    // Starts the sequence when the settings ask for it and are usable (start-up, once the
    // lights are all red).
    void begin();
    // Switches the sequence on or off (`source` for the journal): the reason it cannot be
    // switched on (no usable plan), empty when done. Switching off leaves the lights as they
    // are.
    QString setRunning(bool on, const QString& source);
    bool running() const { return running_; }
    // Stops looking, unrecorded, before the station lets go of the lights (shutdown).
    void halt();
    // Looks again now.
    void evaluate();
    // A weighing was registered: the vehicle on the platform may leave.
    void weighingRegistered();
    // A light command from the sequence did not reach the device: the lights are not seen.
    void lightsFailed(bool failed);
    void registrationDone() { registering_ = false; }
    static constexpr int RetryMs = 1000; // between two registrations, two resends of all red

    void fill(StationSnapshot& s) const;

Q_SIGNALS:
    // The phase changed, or the sequence was switched.
    void changed();
    // AutoRegister: the station registers the weighing now (source "sequence").
    void registerNow();

private:
    void enter(SequencePhase phase, const StationSnapshot& s);
    // AutoRegister: the phase is occupied and the weight stable and positioned (not known
    // counts as positioned only without sensors), with no registration out already.
    bool wantsRegistration(const StationSnapshot& s) const;

    Lights& lights_;
    JournalRecorder& journal_;
    StationView& view_;
    Now now_;
    Reachable lightsReachable_;
    SequenceSettings settings_;
    QTimer tick_;
    bool running_ = false;
    bool registered_ = false; // since the last look
    bool lightsFailed_ = false;
    bool registering_ = false;
    SequencePhase phase_ = SequencePhase::Fault;
    QString since_;
    QElapsedTimer lastTry_;    // of a registration
    QElapsedTimer lastResend_; // of fault's all red to lights that failed
};

} // namespace kelvarin
