#pragma once

#include <QString>
#include <chrono>
#include <optional>

namespace kelvarin {

// Counts what a driver refused (frames that did not decode, requests that failed) and says
// when a line is due in the log: the first refusal, then at most one a period, carrying how
// many were refused since the last line.
class RejectReport {
public:
    using Clock = std::chrono::steady_clock;
    explicit RejectReport(Clock::duration period = std::chrono::minutes(1)) : period_(period) {}

    // The line to log for this refusal, when one is due.
    std::optional<QString> refuse(const QString& cause, Clock::time_point now = Clock::now());
    qint64 total() const { return total_; }

private:
    Clock::duration period_;
    std::optional<Clock::time_point> lastLine_;
    qint64 total_ = 0;
    qint64 sinceLine_ = 0;
};

} // namespace kelvarin
