#pragma once

#include "core/StableWeight.h"
#include "devices/Indicator.h"
#include "journal/JournalRecord.h"
#include "station/StationSnapshot.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

namespace kelvarin {

class StationView;

// The weight as the station knows it: the last reading and its text, whether it is current
// (a recent reading on an open line) or stale and why, the stable mark, and the count of
// readings. Shows the digits and the marks through the view.
class Weighing : public QObject {
    Q_OBJECT
public:
    using Clock = StationSnapshot::Clock;

    struct Options {
        int maxAgeMs = 0;      // a reading older than this is stale; 0: never stale
        int stableMs = 1000;   // the stable mark's window
        double stableBand = 0; // and the band the readings must keep within it
    };

    Weighing(StationView& view, Options options, QObject* parent = nullptr);

    void setOptions(const Options& options);

    // What the line and the indicator say now: a closed line forgets every reading.
    void setLineOpen(bool open) { lineOpen_ = open; }
    // Where the indicator is: on the line (whose close forgets every reading) or on a link of
    // its own; `usable` false while there is none (refused settings): no weight is current.
    void setIndicatorPlace(bool onLine, bool usable) {
        indicatorOnLine_ = onLine;
        indicatorUsable_ = usable;
    }
    void lineClosed();
    void setPolling(bool on) { polling_ = on; }
    void take(const WeightReading& reading);
    // Looks again whether the weight is current and shows it when that changed.
    void update();

    double value() const { return value_; }
    const QString& text() const { return text_; }
    bool current() const;
    // The weight while a reading on this opening of the line is current; none otherwise
    // (also with MaxAgeMs 0 before any reading).
    std::optional<double> currentValue() const;
    QString staleReason() const;
    // Puts the weight's part of the station into `s`.
    void fill(StationSnapshot& s) const;
    // The weight a journal record carries.
    JournalWeight journalWeight() const;

Q_SIGNALS:
    // A reading was taken; the station publishes it.
    void decoded();
    // The weight went stale.
    void wentStale();

private:
    StationSnapshot facts() const;

    StationView& view_;
    Options options_;
    StableWeight stableWeight_;
    bool lineOpen_ = false;
    bool indicatorOnLine_ = true;
    bool indicatorUsable_ = true;
    bool polling_ = false;
    double value_ = 0;
    QString text_ = QStringLiteral("0");
    std::uint64_t seq_ = 0;
    std::optional<Clock::time_point> decodedAt_; // cleared when the line closes
    bool settled_ = false;
    bool shownCurrent_ = true;
    bool shownStable_ = false;
    QTimer staleTimer_;
};

} // namespace kelvarin
