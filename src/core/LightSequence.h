#pragma once

#include "core/PlatformOccupied.h"
#include "core/PlatformPosition.h"
#include "core/TrafficLights.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace kelvarin {

// The automatic light sequence: the station drives the lights through the cycle of one
// vehicle. `idle`: the platform empty, the way on open; `occupied`: a vehicle on it, all
// held; `done`: its weighing registered, the way off open; `fault`: something the cycle
// depends on cannot be seen, all red.
enum class SequencePhase { Idle, Occupied, Done, Fault };
QString sequencePhaseName(SequencePhase phase);

// The lights of each phase and the weights that tell an empty and an occupied platform.
struct SequencePlan {
    double occupiedAbove = 0; // [Safety] OccupiedAbove: at or above it, occupied
    double emptyBelow = 0;    // [Sequence] EmptyBelow: below it (beams clear), empty
    TrafficLightState idle;
    TrafficLightState occupied;
    TrafficLightState done;

    // The lights of `phase` (all red in fault).
    TrafficLightState lightsOf(SequencePhase phase) const;
};

// The [Sequence] values as the settings file has them (empty: the default).
struct SequenceTexts {
    QString mode;       // "auto" | "off"
    QString emptyBelow; // empty: OccupiedAbove
    QString idleLights; // "1000"
    QString occupiedLights;
    QString doneLights;
    QString autoRegister; // "0" | "1"
};

struct SequenceSettings {
    bool autoAtStart = false;
    bool autoRegister = false;
    std::optional<SequencePlan> plan; // none: the sequence cannot run (error says why)
    QString error;
};

// Reads and checks the plan against the interlocks that hold for every write: the occupied
// platform's rule must be on (the sequence needs its weight), no phase after `idle` may show
// an entry light green, and with ExclusiveGreen no phase shows two greens. A plan that breaks
// them is refused with the reason, never bent to fit.
SequenceSettings readSequenceSettings(const SequenceTexts& texts, const OccupiedRule& occupied,
                                      bool exclusiveGreen);

// What the sequence sees at one moment.
struct SequenceSeen {
    bool lightsReachable = false;    // the lights' device takes commands
    std::optional<double> weight;    // none: not current
    bool sensors = false;            // there are position sensors
    std::optional<BeamStates> beams; // none: the sensors are lost
    bool registered = false;         // a weighing was registered since the last step
};

// The phase after `now` given what is seen. Anything that cannot be seen is `fault`; from
// `fault` the cycle resumes at `idle` once the platform is seen empty, or at `occupied`
// (all held) once a vehicle is seen on it, never at `done`.
SequencePhase nextPhase(SequencePhase now, const SequenceSeen& seen, const SequencePlan& plan);

} // namespace kelvarin
