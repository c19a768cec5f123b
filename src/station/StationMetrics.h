#pragma once

// The station's metrics for GET /metrics: the one home of their names. The counters are
// told by the station's parts on the main thread and by the HTTP server on its I/O thread;
// the gauges of what the station is now (line, weight, journal) are made from the snapshot
// at each scrape, so that they are never older than the snapshot the scrape reads.

#include "devices/Indicator.h"
#include "devices/LightController.h"
#include "metrics/Metrics.h"
#include "station/StationSnapshot.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace kelvarin {

class StationMetrics {
public:
    using Reject = FrameFault;
    // What became of a light command: the line's outcomes, or refused before it was sent.
    enum class LightOutcome { Sent, NotConnected, LineLost, TimedOut, Superseded, Refused };

    StationMetrics();

    // The serial line and the weighing.
    void pollSent() { polls_.inc(); }
    void replyDecoded() { decoded_.inc(); }
    void frameRejected(Reject cause);
    void lineLost() { lineLost_.inc(); }
    void lineReconnected() { reconnects_.inc(); }
    // A light command from `source` ("button 3", "api 127.0.0.1", "start-up", ...: counted
    // by its first word).
    void lightCommand(const QString& source, LightOutcome outcome);
    void lightCommand(const QString& source, Delivery delivery);
    // One HTTP answer (I/O thread): its path, its status, and how long it took from the
    // request's last byte to the answer's (none for an event stream).
    void httpAnswered(std::string_view path, int status,
                      std::optional<std::chrono::nanoseconds> duration);
    // One record written to the journal of record, or not, and how long it took.
    void journalAppended(bool written, std::chrono::nanoseconds duration);
    // The number of event stream subscribers, read at each scrape (any thread).
    void setSubscriberCount(std::function<int()> count);

    // The whole exposition: the counters, then the gauges of the snapshot at `now`.
    std::string exposition(const StationSnapshot& s, StationSnapshot::Clock::time_point now) const;

    // The path group an answer is counted under: "metrics", "health", "events", "api",
    // "panel", "classic", or "invalid" for a request that could not be read.
    static std::string_view pathGroup(std::string_view path);

private:
    metrics::Registry registry_;
    metrics::Counter& polls_;
    metrics::Counter& decoded_;
    metrics::Family<metrics::Counter>& rejected_;
    metrics::Counter& lineLost_;
    metrics::Counter& reconnects_;
    metrics::Family<metrics::Counter>& lights_;
    metrics::Family<metrics::Counter>& httpAnswers_;
    metrics::Family<metrics::Histogram>& httpDuration_;
    metrics::Family<metrics::Counter>& journalRecords_;
    metrics::Histogram& journalFlush_;
    std::function<int()> subscribers_;
};

} // namespace kelvarin
