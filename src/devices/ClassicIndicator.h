#pragma once

#include "devices/ByteLine.h"
#include "devices/Indicator.h"

#include <QTimer>

namespace kelvarin {

// The classic weighing indicator on the shared line: a weight query every poll interval, the
// point-position query when the line opens, and the replies decoded from the line's blocks.
class ClassicIndicator : public Indicator {
    Q_OBJECT
public:
    struct Options {
        int address = 0;          // the indicator's number on the line ([Weight] Number)
        bool debug = false;       // the debug lines of the operator log
        int pollIntervalMs = 350; // one weight query this often while polling
    };

    ClassicIndicator(ByteLine& line, Options options, QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("classic"); }
    void setPolling(bool on) override;
    bool polling() const override { return pollTimer_.isActive(); }
    void bytesIn(const QByteArray& block) override;

    void setAddress(int address) { options_.address = address; }
    void setDebug(bool on) { options_.debug = on; }

    // One weight query, when the line is open.
    void queryWeight();
    // The point-position query, sent once the line is open.
    void queryPointPosition();
    // The device type query (a debug tool): its bytes and how many went out are logged.
    void queryDeviceType();

private:
    void decodeWeightReply(const QByteArray& block);
    void log(const QString& text) { Q_EMIT logLine(text, false); }
    void logPoll(const QString& text) { Q_EMIT logLine(text, true); }

    ByteLine& line_;
    Options options_;
    QTimer pollTimer_;
    bool queryOnWay_ = false; // a weight query is on the line, its outcome not yet told
};

} // namespace kelvarin
