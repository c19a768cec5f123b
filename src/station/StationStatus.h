#pragma once

#include "station/StationSnapshot.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <memory>
#include <mutex>
#include <string_view>

namespace kelvarin {

class AutoSequence;
class BrowserRules;
class HttpServer;
class JournalRecorder;
class Lights;
class SerialLine;
class StationDevices;
class StationMetrics;
class StationView;
class Weighing;
class WriteAccess;

// What the station is, as it tells it: the snapshot made from its parts, published after
// every change (any thread may read the latest), the events of the HTTP stream, and the
// broker link's state in both. Main thread, but for snapshot().
class StationStatus : public QObject {
    Q_OBJECT
public:
    // The parts the snapshot is made from; they outlive the status.
    struct Parts {
        const SerialLine& line;
        const StationDevices& devices;
        const Weighing& weighing;
        const Lights& lights;
        const JournalRecorder& journal;
        HttpServer& http; // its last event's id, and the stream the events go to
        std::shared_ptr<const StationMetrics> metrics;
        const AutoSequence* sequence = nullptr; // the automatic light sequence's phase
    };
    // What the settings tell; none before start-up reads them.
    struct FromSettings {
        bool debugMode = false;
        std::shared_ptr<const WriteAccess> access;
        std::shared_ptr<const BrowserRules> browser;
        QStringList warnings;                // start-up's findings in the settings file
        std::optional<double> occupiedAbove; // [Safety] OccupiedAbove; none: off
    };

    StationStatus(const Parts& parts, StationView& view, QObject* parent = nullptr);

    void setFromSettings(FromSettings facts) { settings_ = std::move(facts); }
    void setIdentity(std::shared_ptr<const StationIdentity> identity) {
        identity_ = std::move(identity);
    }

    // What the station is now.
    StationSnapshot current() const;
    // Publishes what the station is now. Every change publishes.
    void publish();
    // The latest published snapshot; null before the first. Any thread may ask.
    std::shared_ptr<const StationSnapshot> snapshot() const;
    // Adds an event of this type, made from what the station is now, to the HTTP server's
    // stream ("weight", "lights", "line", "inputs").
    void announce(std::string_view type);
    // The "mqtt" member of /api/status, and the window's broker panel; an empty object
    // leaves it out.
    void setBrokerStatus(const QJsonObject& status);
    // The [Mqtt] settings are refused (`why`): a warning about the settings file, and, when
    // they asked for the link (`wanted`), a reason the station is not healthy.
    void setBrokerRefused(const QString& why, bool wanted);

Q_SIGNALS:
    void published(); // a new snapshot: the status may have changed

private:
    Parts parts_;
    StationView& view_;
    FromSettings settings_;
    QJsonObject brokerStatus_; // the broker link's state; empty while it is off
    std::shared_ptr<const StationIdentity> identity_;
    QString brokerRefusal_;
    bool brokerWanted_ = false;

    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const StationSnapshot> snapshot_;
};

} // namespace kelvarin
