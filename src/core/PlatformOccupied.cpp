/*
 * Reads the occupied-platform rule from its two settings and applies it to a change of lights.
 * Text that cannot be read makes the rule stricter instead of switching it off, and error then
 * says why.
 */
#include "core/PlatformOccupied.h"

#include <cmath>
#include <limits>

namespace kelvarin {

OccupiedRuleRead readOccupiedRule(QStringView occupiedAbove, QStringView entryLights) {
    OccupiedRuleRead read;
    const QString weight = occupiedAbove.trimmed().toString();
    if (!weight.isEmpty()) {
        bool ok = false;
        const double limit = QString(weight).replace(u',', u'.').toDouble(&ok);
        if (ok && std::isfinite(limit)) {
            read.rule.occupiedAbove = limit;
        } else {
            // Every weight is at or above minus infinity, so the comparison in
            // platformOccupiedRefuses then holds for each one.
            read.rule.occupiedAbove = -std::numeric_limits<double>::infinity();
            read.error = QStringLiteral("[Safety] OccupiedAbove is not a weight: the platform "
                                        "counts as occupied at every weight");
        }
    }
    const QStringView mask = entryLights.trimmed();
    if (!mask.isEmpty()) {
        TrafficLightState lights;
        if (lights.setFromStateString(mask)) {
            read.rule.entryMask = LightMask(lights);
        } else {
            read.rule.entryMask = 0b1111;
            const QString text = QStringLiteral("[Safety] EntryLights is not four digits 0 or 1: "
                                                "every light counts as an entry light");
            // Keeps both reasons when both settings are bad.
            read.error = read.error.isEmpty() ? text : read.error + QStringLiteral("; ") + text;
        }
    }
    return read;
}

bool platformOccupiedRefuses(const OccupiedRule& rule, std::optional<double> currentWeight,
                             const TrafficLightState& from, const TrafficLightState& to) {
    if (!rule.active())
        return false;
    // Bits set in to but not in from: going from "1000" to "1010" is 0b0101 & ~0b0001, which
    // leaves 0b0100, light 3 alone.
    const int turnedGreen = LightMask(to) & ~LightMask(from);
    if ((turnedGreen & rule.entryMask) == 0)
        return false;
    return !currentWeight || *currentWeight >= *rule.occupiedAbove;
}

} // namespace kelvarin
