#pragma once

#include "core/PlatformPosition.h"
#include "core/StatusFields.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace kelvarin {

class BrowserRules;
class StationMetrics;
class WriteAccess;

// What the running station is, for GET /api/identity: fixed once start-up has loaded the key.
struct StationIdentity {
    QString version;
    QByteArray build;          // the SHA-256 of the running executable (hex)
    QByteArray publicKeyPem;   // the weighings' public key; empty when none could be loaded
    QByteArray keyFingerprint; // the SHA-256 of its DER form (hex)
    qint64 configChanges = 0;  // the journal's `config`/`change` records, never reset
};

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
    // Beyond what the classic keys answer.
    double weightValue = 0;
    bool weightSettled = false; // stable over the window at the last decoded reply
    QString lightsSource;    // who set the lights last: "start-up", "button", "http <address>" …
    QString lightsChangedAt; // when, UTC ISO 8601 with milliseconds
    bool lightsDelivered = false; // whether that state command reached the port whole
    QString lineState = QLatin1String(fields::status::LineClosed); // or LineOpen, LineReconnecting
    QString portName;
    std::uint64_t eventId = 0; // the last event published when this was made
    std::shared_ptr<const WriteAccess> access;
    std::shared_ptr<const BrowserRules> browser; // what a browser may do ([Network] AllowHost)
    QString journalDir;          // the journal's folder; empty while no journal is kept
    bool journalWritable = true; // false while the journal's last record failed to be written
    std::shared_ptr<const StationMetrics> metrics; // the counters GET /metrics shows
    QJsonObject mqtt;    // the broker link's state for /api/status; empty while it is off
    QString brokerError; // why the broker link that [Mqtt] Enabled=1 asks for is off
    // Why light commands over the broker are not taken though Commands=1; empty: none.
    QString mqttCommandsError() const;
    // The drivers in use ("classic", "ascii:status-comma", "modbus", "modbus-coils"; "none"
    // while the device settings are refused, and why in devicesError).
    QString indicatorName = QStringLiteral("classic");
    QString lightsName = QStringLiteral("classic");
    QString devicesError;
    bool indicatorOnLine = true; // the indicator reads the station's line: a closed one stales
    bool indicatorUsable = true; // false: no indicator (refused settings), no weight is current
    bool lineInUse = true;       // a driver uses the station's line
    QStringList configWarnings;  // what start-up found in the settings file, each naming its line
    std::shared_ptr<const StationIdentity> identity; // none before start-up
    std::uint64_t weighings = 0;                     // the last registered weighing's id
    // The platform's position sensors ([Inputs]); none of it without them.
    bool inputsPresent = false;
    std::optional<BeamStates> beams;     // none while not known ("lost")
    QString inputsProblem;               // why they are not known
    std::optional<double> occupiedAbove; // [Safety] OccupiedAbove; none: the rule is off
    QString sequencePhase;               // the automatic sequence's phase; empty while it is off
    QString sequenceSince;               // when that phase began, UTC ISO 8601 with milliseconds

    // The weight is current when there is an indicator and MaxAgeMs is 0, or the indicator's
    // port is open and a reply was decoded within MaxAgeMs; else why not.
    bool weightCurrent(Clock::time_point now) const;
    QString staleReason(Clock::time_point now) const;
    // Stable: settled at the last reply, and still current.
    bool weightStable(Clock::time_point now) const { return weightSettled && weightCurrent(now); }
    // Milliseconds since the last decoded reply; -1 when there is none.
    qint64 weightAgeMs(Clock::time_point now) const;
    // The vehicle stands wholly on the platform (platformPositioned); none without sensors or
    // while they are lost.
    std::optional<bool> positioned(Clock::time_point now) const;
};

} // namespace kelvarin
