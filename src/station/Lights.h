#pragma once

#include "core/HttpKeys.h"
#include "core/TrafficLights.h"
#include "devices/LightController.h"
#include "station/StationSnapshot.h"

#include <QObject>
#include <QString>
#include <cstdint>

namespace kelvarin {

class JournalRecorder;
class StationView;

// The four lights as the station sets them: the flags, who set them and when, and whether
// the last state reached the device. Every change, whatever its door (a button, an HTTP key,
// the JSON interface), takes one path: a strict value, the exclusive-green interlock, the
// command to the controller, the journal record once the outcome is known, the pictures.
class Lights : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool exclusiveGreen = false; // no two lights green at once ([Safety] ExclusiveGreen)
        bool allRedOnExit = false;   // all red when the station lets go ([Safety] AllRedOnExit)
        bool debug = false;          // the debug lines of the operator log
    };

    Lights(StationView& view, LightController& controller, JournalRecorder& journal,
           Options options, QObject* parent = nullptr);

    void setOptions(const Options& options) { options_ = options; }
    // The device the settings chose, in place of the one given at construction; before the
    // first command (start-up).
    void useController(LightController& controller) { controller_ = &controller; }

    const TrafficLightState& state() const { return state_; }
    // Whether `state` breaks the exclusive-green rule.
    bool conflictingGreens(const TrafficLightState& state) const;

    // A press of lamp button n (1 to 8: the upper lamp sets red, the lower green) or arrow
    // button n (9 to 12: toggles light n - 8). A press that would leave two lights green
    // under ExclusiveGreen beeps, logs one line and changes nothing.
    void pressButton(int n);
    // A state from outside ("0101"): 400 for a value that is not four "0"/"1", 409 when it
    // breaks the interlock (both change nothing), 503 when the controller is not ready (the
    // flags take the state all the same), else 200 "Success"; `done` then hears what became
    // of the command.
    KeyAnswer write(QStringView value, const QString& source, DeliveryDone done = {});
    // Sets all four red and sends them (start-up).
    void allRed(const QString& source);
    // Sends the state the flags show (start-up, the line back); `source` is journalled.
    void push(const QString& source, DeliveryDone done = {});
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
    // A change from `source` was refused by the exclusive-green rule; nothing was sent.
    void refused(const QString& source);

private:
    void outcome(std::uint64_t seq, Delivery delivery);
    void noteChange(const QString& source);

    StationView& view_;
    LightController* controller_;
    JournalRecorder& journal_;
    Options options_;
    TrafficLightState state_;
    std::uint64_t seq_ = 0;
    QString source_ = QStringLiteral("start-up");
    QString changedAt_;
    bool delivered_ = false;
    QString journalled_; // the lights as the last light change record left them
};

} // namespace kelvarin
