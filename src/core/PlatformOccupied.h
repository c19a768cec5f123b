#pragma once

#include "core/TrafficLights.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace kelvarin {

// [Safety] OccupiedAbove and EntryLights: while the weight on the platform is at or above
// OccupiedAbove, or the weight is not current, no light that lets a truck onto the platform
// turns green, so a second truck is never waved onto an occupied platform.
struct OccupiedRule {
    std::optional<double> occupiedAbove; // none: the rule is off
    int entryMask = 0b1111;              // bit n-1 for each entry light n

    bool active() const { return occupiedAbove.has_value(); }
};

struct OccupiedRuleRead {
    OccupiedRule rule;
    QString error; // empty when both values were read as they are
};

// The rule from the two settings' texts. OccupiedAbove: empty (off) or a weight ("20",
// "0.5", "0,5"); EntryLights: four characters "0"/"1" for lights 1 to 4 like a state,
// empty: all four. A value that cannot be read fails closed with an error saying why: a bad
// weight makes the platform occupied at every weight, a bad mask makes every light an entry
// light.
OccupiedRuleRead readOccupiedRule(QStringView occupiedAbove, QStringView entryLights);

// Whether a change of the lights from `from` to `to` is refused (409 "Platform occupied"):
// the rule is on, it turns at least one entry light green that was red, and
// `currentWeight` (none: no current weight) is at or above the limit or missing. Lights that
// stay green, and changes to red, are never refused.
bool platformOccupiedRefuses(const OccupiedRule& rule, std::optional<double> currentWeight,
                             const TrafficLightState& from, const TrafficLightState& to);

} // namespace kelvarin
