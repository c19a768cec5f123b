#pragma once

#include "devices/AsciiFormat.h"
#include "devices/Indicator.h"
#include "devices/RejectReport.h"
#include "io/ComPort.h"

#include <QTimer>
#include <functional>
#include <memory>

namespace kelvarin {

class LineRecorder;

struct AsciiIndicatorOptions {
    explicit AsciiIndicatorOptions(AsciiFormat format) : format(std::move(format)) {}

    AsciiFormat format;
    QByteArray poll; // sent every pollMs; empty: the indicator streams
    int pollMs = 350;
    // A port of its own; nothing: the shared line, whose blocks come through bytesIn().
    std::optional<LineSettings> port;
    // On the shared line, how a poll reaches it (the station's send).
    std::function<void(const QByteArray&)> sendToLine;
    std::shared_ptr<LineRecorder> recorder; // for its own port; may be null
    RejectReport::Clock::duration reportPeriod = std::chrono::minutes(1);
    int reopenMs = 3000;
};

// An indicator that sends its weight as lines of text: a continuous stream, or one line
// for each poll string. Frames that do not decode are counted and never shown as a weight.
class AsciiIndicator : public Indicator {
    Q_OBJECT
public:
    explicit AsciiIndicator(AsciiIndicatorOptions options, QObject* parent = nullptr);
    ~AsciiIndicator() override;

    QString name() const override { return QStringLiteral("ascii:") + options_.format.name(); }
    void setPolling(bool on) override;
    bool polling() const override { return polling_; }
    void bytesIn(const QByteArray& block) override;
    qint64 rejectedCount() const { return report_.total(); }

private:
    void openOwnPort();
    void poll();
    // A frame that did not decode: counted by its fault, and reported.
    void refuse(FrameFault fault);
    // A refusal for the log, at most a line a period (a port that failed, a frame refused).
    void report(const QString& cause);

    AsciiIndicatorOptions options_;
    std::unique_ptr<ComPort> port_;
    AsciiFrameSplitter splitter_;
    RejectReport report_;
    QTimer pollTimer_;
    QTimer reopenTimer_;
    bool polling_ = false;
};

} // namespace kelvarin
