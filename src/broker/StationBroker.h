#pragma once

#include "broker/BrokerLink.h"
#include "broker/BrokerSettings.h"
#include "broker/CommandSignature.h"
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

// The station on the broker: `online`, `status`, `identity`, `journal` and `cmd/lights` under the
// station's topic prefix (see BrokerSettings). Knows the station only through the hooks it
// is given; lives on the main thread.
class StationBroker : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<QJsonObject()> status; // what GET /api/status answers now
        // Who the station is (the identity message of BrokerSchema.h): published retained on
        // every connection; empty: nothing is published.
        std::function<QJsonObject()> identity;
        LightsCommandHandler lights; // the station's one path for light writes
        // Whether commands are answered 429 now (too many bad signatures of late).
        std::function<bool()> throttled;
        // A command refused before the lights ("401 bad signature", "408 expired", ...): its
        // trace, and a bad signature counted towards the throttle.
        std::function<void(const QString& cause, bool badSignature)> refused;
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
    // Why commands are not taken although Commands=1 (no usable CommandKey); empty: no reason.
    QString commandsError() const { return commandsError_; }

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
    QByteArray commandKey_; // empty: results go unsigned, commands are not taken
    std::optional<CommandGuard> guard_;
    QString commandsError_;
    mutable std::mutex statusMutex_;
    QJsonObject statusObject_;
};

} // namespace kelvarin
