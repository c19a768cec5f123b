#include "core/StableWeight.h"

#include <algorithm>

namespace kelvarin {

StableWeight::StableWeight(int windowMs, double band)
    : window_(std::max(0, windowMs)), band_(std::max(0.0, band)) {}

bool StableWeight::add(double value, Clock::time_point at) {
    // A clock that goes back would leave older values in the window: start afresh.
    if (!values_.empty() && at < values_.back().at)
        values_.clear();
    values_.push_back({value, at});
    const Clock::time_point start = at - window_;
    // Keep the last value at or before the window's start; drop the ones before it.
    while (values_.size() > 1 && values_[1].at <= start)
        values_.pop_front();
    if (values_.front().at > start)
        return false; // the values do not reach back over the whole window yet
    const auto [low, high] =
        std::minmax_element(values_.begin(), values_.end(),
                            [](const Reading& a, const Reading& b) { return a.value < b.value; });
    // Decoded values are hundredths: a tiny margin keeps a band of 0.05 from failing on
    // the representation of 0.05 itself.
    return high->value - low->value <= band_ + 1e-9;
}

} // namespace kelvarin
