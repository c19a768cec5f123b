#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;
class QTimer;

namespace kelvarin {

// Where the probe asks: the HTTP listener's address and port.
struct ProbeTarget {
    QString address; // numeric, e.g. "127.0.0.1"
    quint16 port = 0;
};

// Feeds the service manager's watchdog only while the main loop turns and the HTTP listener
// accepts: every interval, a timer on the main thread sends GET /api/health through the
// station's own listener, and `feed` runs when a whole answer (whatever its status) came
// back within the interval. A main loop that hangs fires no timer; a listener that no longer
// accepts or answers gives no answer: either way the feeding stops. With no target (the
// server does not run) each tick feeds: the main loop turned.
class WatchdogProbe : public QObject {
    Q_OBJECT
public:
    using Target = std::function<std::optional<ProbeTarget>()>;
    WatchdogProbe(std::chrono::milliseconds interval, Target target, std::function<void()> feed,
                  QObject* parent = nullptr);
    ~WatchdogProbe() override;

    void start();

private:
    void tick();
    void finishProbe();

    QTimer* timer_;
    Target target_;
    std::function<void()> feed_;
    QTcpSocket* probe_ = nullptr;
    QByteArray received_;
};

} // namespace kelvarin
