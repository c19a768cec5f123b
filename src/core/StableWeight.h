#pragma once

#include <chrono>
#include <deque>

namespace kelvarin {

// Whether the weight has settled: every value decoded over the last `windowMs` lies within
// `band` of each other, and the values reach back over the whole window (a weight first
// seen a moment ago is not yet stable). Currency is the caller's part: a weight that is not
// current is never stable. Pure: time is passed in.
class StableWeight {
public:
    using Clock = std::chrono::steady_clock;

    StableWeight(int windowMs, double band);

    // One decoded value; returns whether the weight is stable with it.
    bool add(double value, Clock::time_point at);
    // Forgets every value (the port closed: the next ones start a new window).
    void clear() { values_.clear(); }

private:
    struct Reading {
        double value;
        Clock::time_point at;
    };
    std::chrono::milliseconds window_;
    double band_;
    // The values within the window, and the last one before it (the value at its start).
    std::deque<Reading> values_;
};

} // namespace kelvarin
