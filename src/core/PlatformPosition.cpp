/*
 * Combines the beams and the weight into one answer; unknown beams give no answer, and a missing
 * weight gives false before any limit is looked at.
 */
#include "core/PlatformPosition.h"

namespace kelvarin {

std::optional<bool> platformPositioned(const std::optional<BeamStates>& beams,
                                       std::optional<double> currentWeight,
                                       std::optional<double> occupiedAbove) {
    if (!beams)
        return std::nullopt;
    if (!currentWeight)
        return false;
    const bool occupied = occupiedAbove ? *currentWeight >= *occupiedAbove : *currentWeight > 0;
    return occupied && !beams->entry && !beams->exit;
}

} // namespace kelvarin
