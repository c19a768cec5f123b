#pragma once

#include "core/HttpKeys.h"
#include "core/PlatformOccupied.h"
#include "core/TrafficLights.h"
#include "devices/LightController.h"
#include "station/StationSnapshot.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace kelvarin {

class JournalRecorder;
class StationView;

// The four lights as the station sets them: the flags, who set them and when, and whether
// the last state reached the device. Every change, whatever its door (a button, an HTTP key,
// the JSON interface), takes one path: a strict value, the interlocks (exclusive green, the
// occupied platform), the command to the controller, the journal record once the outcome is
// known, the pictures. A write from outside that fails changes nothing: the flags go back
// to the last state the line took, and only that state is sent again when the line returns.
// One command at a time is with the controller and one more waits for it: only the newest
// state matters, so a waiting state that a newer one replaces is told Superseded, unsent.
class Lights : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool exclusiveGreen = false; // no two lights green at once ([Safety] ExclusiveGreen)
        bool allRedOnExit = false;   // all red when the station lets go ([Safety] AllRedOnExit)
        bool debug = false;          // the debug lines of the operator log
        OccupiedRule occupied;       // [Safety] OccupiedAbove and EntryLights
    };
    // The weight on the platform while it is current; none when it is not.
    using CurrentWeight = std::function<std::optional<double>()>;

    Lights(StationView& view, LightController& controller, JournalRecorder& journal,
           Options options, QObject* parent = nullptr);

    void setOptions(const Options& options) { options_ = options; }
    // The device the settings chose, in place of the one given at construction; before the
    // first command (start-up).
    void useController(LightController& controller) { controller_ = &controller; }
    void setCurrentWeight(CurrentWeight weight) { currentWeight_ = std::move(weight); }
    // The lights as the journal last recorded them before this run: the "old" state of the
    // first change this run records.
    void setLastRecorded(const QString& state) { journalled_ = state; }

    // While the automatic sequence runs, it alone sets the lights: every other change (a
    // button, HTTP, the broker) is refused (409 "Automatic sequence"), and a returning line
    // hears the sequence's last state rather than the last one the line took.
    void setAutomatic(bool on) { automatic_ = on; }
    // The sequence's state, under the same interlocks as every write; a state they refuse
    // becomes all red. Sent even with the controller not ready (it is tried again with the
    // line).
    void setBySequence(const TrafficLightState& state, const QString& source);

    const TrafficLightState& state() const { return state_; }
    // Whether `state` breaks the exclusive-green rule.
    bool conflictingGreens(const TrafficLightState& state) const;

    // A press of lamp button n (1 to 8: the upper lamp sets red, the lower green) or arrow
    // button n (9 to 12: toggles light n - 8). A press that an interlock refuses beeps, logs
    // one line and changes nothing. A press with the controller not ready changes the flags
    // (the panel shows the press) until the line returns.
    void pressButton(int n);
    // A state from outside ("0101"): 400 for a value that is not four "0"/"1", 409 when an
    // interlock refuses it, 503 when the controller is not ready: all change nothing. Else
    // 200 "Success"; `done` then hears what became of the command (Superseded when a newer
    // state replaced it before it left), and when it did not go out whole the flags go back
    // to the last state the line took (unless a later change was made meanwhile).
    KeyAnswer write(QStringView value, const QString& source, DeliveryDone done = {});
    // Sets all four red and sends them (start-up).
    void allRed(const QString& source);
    // The line is back: the flags take the last state the line took (all red when it never
    // took one this run, or after the station let go) and it is sent again.
    void restore(const QString& source);
    // All red before the station lets go of the lights (`source`: exit, disconnect), when
    // AllRedOnExit is on: the one write that waits for its outcome.
    void release(const QString& source);

    // Puts the lights' part of the station into `s`.
    void fill(StationSnapshot& s) const;

Q_SIGNALS:
    // The flags changed; the station publishes them.
    void changed();
    // A command's outcome is known.
    void delivered();
    // What became of a command from `source` ("button 3", "api 127.0.0.1", "start-up", ...).
    void commanded(const QString& source, kelvarin::Delivery delivery);
    // A change from `source` was refused by an interlock; nothing was sent.
    void refused(const QString& source);

private:
    // A state on its way to the controller, with what its outcome is told to.
    struct Command {
        QString source;
        QString from; // the lights as the journal shows them before this change
        TrafficLightState state;
        std::uint64_t seq = 0;
        bool undoOnFailure = false;
        DeliveryDone done;
    };

    // Why an interlock refuses the change to `next`: the answer's text, or empty.
    QString interlockRefusal(const TrafficLightState& next) const;
    // Sends the state the flags show; `source` is journalled. `undoOnFailure`: a failed
    // command puts the flags back to `taken_`.
    void push(const QString& source, DeliveryDone done = {}, bool undoOnFailure = false);
    // Hands `command` to the controller; the waiting state follows once its outcome is told.
    void dispatch(Command command);
    // Journals and tells what became of `command`.
    void settle(const Command& command, Delivery delivery);
    void outcome(std::uint64_t seq, Delivery delivery, const TrafficLightState& sent,
                 bool undoOnFailure);
    void noteChange(const QString& source);

    StationView& view_;
    LightController* controller_;
    JournalRecorder& journal_;
    Options options_;
    CurrentWeight currentWeight_;
    TrafficLightState state_;
    TrafficLightState taken_; // the last state the line took; all red until it took one
    std::uint64_t seq_ = 0;
    QString source_ = QStringLiteral("start-up");
    QString changedAt_;
    bool delivered_ = false;
    bool automatic_ = false;
    QString journalled_;             // the lights as the last light change record left them
    bool busy_ = false;              // a command is with the controller, its outcome not yet told
    std::optional<Command> waiting_; // the newest state, sent once the controller is free
};

} // namespace kelvarin
