#pragma once

#include <QObject>

class QTimer;

namespace kelvarin {

class Station;
class WatchdogProbe;

// Tells the service manager how the station is, when one started it: READY=1 once start-up
// is done, a one-line STATUS= (line, weight, lights) now and then, STOPPING=1 when shutdown
// begins, and WATCHDOG=1 fed through a WatchdogProbe of the station's own HTTP listener.
// Without a service manager it does nothing.
class ServiceNotices : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotices(Station& station, QObject* parent = nullptr);

    // Start-up is done: the settings read, the port opened or tried, the server listening.
    void ready();
    void stopping();

private:
    QByteArray statusLine() const;

    Station& station_;
    WatchdogProbe* probe_ = nullptr;
    QTimer* statusTimer_ = nullptr;
};

} // namespace kelvarin
