#pragma once

#include <optional>

namespace kelvarin {

// The beams across the platform's two ends: true while something interrupts one.
struct BeamStates {
    bool entry = false;
    bool exit = false;
    friend bool operator==(const BeamStates&, const BeamStates&) = default;
};

// Whether the vehicle on the platform stands wholly on it, so that its weight may count.
// None without sensors or while the beams are not known. Otherwise true when the platform is
// occupied — a current weight (`currentWeight`, none when not current) at or above
// `occupiedAbove`, or above zero when that rule is off — and neither beam is interrupted;
// false in every other case (a beam interrupted, nothing on the platform, no current
// weight): what cannot be seen is never taken as positioned.
std::optional<bool> platformPositioned(const std::optional<BeamStates>& beams,
                                       std::optional<double> currentWeight,
                                       std::optional<double> occupiedAbove);

} // namespace kelvarin
