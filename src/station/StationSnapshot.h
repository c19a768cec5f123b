#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

namespace kelvarin {

// What the station is at one moment, published after every change and never changed
// afterwards: the HTTP thread answers reads from the latest one without asking the main
// thread.
struct StationSnapshot {
    using Clock = std::chrono::steady_clock;

    QString weightText = QStringLiteral("0");
    std::uint64_t weightSeq = 0;                // counts decoded replies
    std::optional<Clock::time_point> decodedAt; // the last decoded reply on this opening
    QString lights = QStringLiteral("0000");    // as GetTrafficState answers
    std::uint64_t lightsSeq = 0;                // counts light changes
    bool portOpen = false;
    bool polling = false;
    int maxAgeMs = 0;
    bool debugMode = false;

    // The weight is current when MaxAgeMs is 0, or the port is open and a reply was decoded
    // within MaxAgeMs; else why not.
    bool weightCurrent(Clock::time_point now) const;
    QString staleReason(Clock::time_point now) const;
};

} // namespace kelvarin
