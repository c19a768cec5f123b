#pragma once

#include "broker/BrokerLink.h"
#include "broker/BrokerSettings.h"
#include "broker/LightsCommand.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace kelvarin {

class JournalFeed;
class StatusThrottle;

// The station on the broker: `online`, `status`, `journal` and `cmd/lights` under the
// station's topic prefix (see BrokerSettings). Knows the station only through the hooks it
// is given; lives on the main thread.
class StationBroker : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<QJsonObject()> status;     // what GET /api/status answers now
        LightsCommandHandler lights;             // the station's one path for light writes
        std::function<void(const QString&)> log; // one line of the operator log
        QString journalDir;                      // empty: the journal is off, none is sent
    };

    static constexpr int StatusIntervalMs = 250;

    StationBroker(const BrokerSettings& settings, Hooks hooks, QObject* parent = nullptr);
    ~StationBroker() override;

    void start();
    void stop(); // a clean stop: `online` turns false

    // The station changed something the status shows.
    void statusChanged();
    // The station appended a journal record.
    void journalAppended(std::optional<std::uint64_t> seq = std::nullopt);

    // The "mqtt" member of /api/status: state, broker, lastError, unacknowledged. Any thread.
    QJsonObject statusObject() const;

    BrokerLink::State state() const { return link_->state(); }

Q_SIGNALS:
    // statusObject() changed.
    void statusObjectChanged();

private:
    void onStateChanged(BrokerLink::State state);
    void onMessage(const QString& topic, const QByteArray& payload, bool retained);
    void answer(const QString& id, int status, const QString& error);
    void updateStatusObject();
    QString topic(const char* name) const { return prefix_ + QLatin1String(name); }

    BrokerSettings settings_;
    Hooks hooks_;
    QString prefix_;
    BrokerLink* link_;
    StatusThrottle* throttle_;
    JournalFeed* feed_ = nullptr;
    mutable std::mutex statusMutex_;
    QJsonObject statusObject_;
};

} // namespace kelvarin
