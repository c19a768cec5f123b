/*
 * Decides which lights a vehicle's cycle shows. readSequenceSettings turns the settings' texts
 * into a plan checked against the safety rules; nextPhase then moves from phase to phase on what
 * is seen, and lightsOf gives the lights of the phase reached. nextPhase keeps no state of its
 * own: the caller holds the phase and passes it in at each step.
 */
#include "core/LightSequence.h"

#include <cmath>

namespace kelvarin {

// Fault leaves the switch and shares the last return, so a value outside the enum also reads as
// "fault".
QString sequencePhaseName(SequencePhase phase) {
    switch (phase) {
    case SequencePhase::Idle:
        return QStringLiteral("idle");
    case SequencePhase::Occupied:
        return QStringLiteral("occupied");
    case SequencePhase::Done:
        return QStringLiteral("done");
    case SequencePhase::Fault:
        break;
    }
    return QStringLiteral("fault");
}

TrafficLightState SequencePlan::lightsOf(SequencePhase phase) const {
    switch (phase) {
    case SequencePhase::Idle:
        return idle;
    case SequencePhase::Occupied:
        return occupied;
    case SequencePhase::Done:
        return done;
    case SequencePhase::Fault:
        break;
    }
    return TrafficLightState{};
}

namespace {

// Carries a reason out of the nested checks; readSequenceSettings catches it, so it does not reach
// the caller.
struct Refusal {
    QString text;
};

// A blank text takes the fallback, which goes through the same check as a typed value.
TrafficLightState lightsSetting(QStringView key, const QString& text, const char* fallback) {
    TrafficLightState lights;
    const QString value = text.trimmed().isEmpty() ? QString::fromLatin1(fallback) : text.trimmed();
    if (value.size() != 4 || !lights.setFromStateString(value))
        throw Refusal{QStringLiteral("[Sequence] %1 \"%2\": four digits 0 or 1").arg(key, value)};
    return lights;
}

bool flag(QStringView key, const QString& text, const char* fallback) {
    const QString value = text.trimmed().isEmpty() ? QString::fromLatin1(fallback) : text.trimmed();
    if (value != u"0" && value != u"1")
        throw Refusal{QStringLiteral("[Sequence] %1 \"%2\": 0 or 1").arg(key, value)};
    return value == u"1";
}

} // namespace

SequenceSettings readSequenceSettings(const SequenceTexts& texts, const OccupiedRule& occupied,
                                      bool exclusiveGreen) {
    SequenceSettings read;
    try {
        const QString mode =
            texts.mode.trimmed().isEmpty() ? QStringLiteral("off") : texts.mode.trimmed().toLower();
        if (mode != u"auto" && mode != u"off")
            throw Refusal{QStringLiteral("[Sequence] Mode \"%1\": one of auto, off")
                              .arg(texts.mode.trimmed())};
        // Set before the plan is checked and kept when it is refused, so autoAtStart can be true
        // without a plan.
        read.autoAtStart = mode == u"auto";
        read.autoRegister = flag(u"AutoRegister", texts.autoRegister, "0");
        SequencePlan plan;
        plan.idle = lightsSetting(u"IdleLights", texts.idleLights, "1000");
        plan.occupied = lightsSetting(u"OccupiedLights", texts.occupiedLights, "0000");
        plan.done = lightsSetting(u"DoneLights", texts.doneLights, "0010");
        // readOccupiedRule turns an unreadable OccupiedAbove into minus infinity, which is active
        // but no usable limit, hence the finite test.
        if (!occupied.active() || !std::isfinite(*occupied.occupiedAbove))
            throw Refusal{QStringLiteral("the automatic sequence needs [Safety] OccupiedAbove (a "
                                         "weight)")};
        plan.occupiedAbove = *occupied.occupiedAbove;
        plan.emptyBelow = plan.occupiedAbove;
        if (const QString empty = texts.emptyBelow.trimmed(); !empty.isEmpty()) {
            bool ok = false;
            plan.emptyBelow = QString(empty).replace(u',', u'.').toDouble(&ok);
            // Were emptyBelow above occupiedAbove, one weight could count as both empty and
            // occupied. With 5 and 20, a weight of 12 is neither, so it does not change the phase
            // by itself.
            if (!ok || !std::isfinite(plan.emptyBelow) || plan.emptyBelow > plan.occupiedAbove)
                throw Refusal{QStringLiteral("[Sequence] EmptyBelow \"%1\": a weight no greater "
                                             "than [Safety] OccupiedAbove")
                                  .arg(empty)};
        }
        const struct {
            const char* key;
            const TrafficLightState& lights;
            bool onOccupied;
        } phases[] = {{"IdleLights", plan.idle, false},
                      {"OccupiedLights", plan.occupied, true},
                      {"DoneLights", plan.done, true}};
        for (const auto& p : phases) {
            if (exclusiveGreen && p.lights.greenCount() > 1)
                throw Refusal{QStringLiteral("[Sequence] %1 %2: two greens, and [Safety] "
                                             "ExclusiveGreen=1")
                                  .arg(QLatin1StringView(p.key), p.lights.toStateString())};
            // Light n is bit n-1: the default "0010" is 0b0100, refused under the mask 0b1111 of
            // an empty EntryLights but accepted under "1000", which is 0b0001. Idle is exempt, as
            // the platform is empty then.
            if (p.onOccupied && (LightMask(p.lights) & occupied.entryMask) != 0)
                throw Refusal{QStringLiteral("[Sequence] %1 %2 turns an entry light green on an "
                                             "occupied platform ([Safety] EntryLights)")
                                  .arg(QLatin1StringView(p.key), p.lights.toStateString())};
        }
        read.plan = plan;
    } catch (const Refusal& refusal) {
        read.plan.reset();
        read.error = refusal.text;
    }
    return read;
}

SequencePhase nextPhase(SequencePhase now, const SequenceSeen& seen, const SequencePlan& plan) {
    // Comes before the phase is looked at, so a lost input overrides even a weighing registered in
    // the same step.
    if (!seen.lightsReachable || !seen.weight || (seen.sensors && !seen.beams))
        return SequencePhase::Fault;
    const double weight = *seen.weight;
    // Without sensors, missing beams count as clear; lost sensors have already led to Fault.
    const bool beamsClear = !seen.beams || (!seen.beams->entry && !seen.beams->exit);
    const bool empty = weight < plan.emptyBelow && beamsClear;
    const bool occupied = weight >= plan.occupiedAbove;
    switch (now) {
    case SequencePhase::Fault:
        if (empty)
            return SequencePhase::Idle;
        return occupied ? SequencePhase::Occupied : SequencePhase::Fault;
    case SequencePhase::Idle:
        return occupied ? SequencePhase::Occupied : SequencePhase::Idle;
    case SequencePhase::Occupied:
        // Tested before empty: a vehicle that was registered and has left by this step still
        // passes through Done, and reaches Idle on a later one.
        if (seen.registered)
            return SequencePhase::Done;
        return empty ? SequencePhase::Idle : SequencePhase::Occupied; // it backed off unweighed
    case SequencePhase::Done:
        // Done holds until the platform is seen empty, even if the weight rises again.
        return empty ? SequencePhase::Idle : SequencePhase::Done;
    }
    return SequencePhase::Fault;
}

} // namespace kelvarin
