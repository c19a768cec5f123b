#include "app/RunHeadless.h"

#include "app/BrokerWiring.h"
#include "app/HeadlessView.h"
#include "app/QuitSignals.h"
#include "app/ServiceNotices.h"
#include "broker/StationBroker.h"
#include "core/Guarded.h"
#include "core/WeightText.h"
#include "io/HttpServer.h"
#include "station/Station.h"

#include <QCoreApplication>

namespace kelvarin {

int runHeadless(QCoreApplication& app, const QString& configPath) {
    QCoreApplication::setApplicationName(QStringLiteral("Kelvarin"));
    startupDecimalSeparator();

    Station* station = nullptr;
    HeadlessView view([&station] { return station && station->settings().DebugMode; });
    Station theStation(view, configPath);
    station = &theStation;
    ServiceNotices notices(theStation);
    installQuitHandler(&app, [station, &notices] {
        notices.stopping();
        runGuarded([station] { station->shutdown(); },
                   [](const QString&) {}); // ending anyway; the port and server are closed
        QCoreApplication::exit(0);
    });

    // A failure of start-up is reported and the station goes on with what it has, as the
    // window does: the line may still be polled and retried.
    runGuarded([station] { station->start(); },
               [&view](const QString& text) { view.showMessage(MessageKind::Error, text); });
    // A settings file that is no text, or one that leaves the HTTP server's protection
    // unclear: the service manager sees the program fail instead of a station running open.
    if (!station->settingsRefusal().isEmpty()) {
        const SettingsReport& report = station->settingsReport();
        view.showSettingsReport(report.warnings, report.errors);
        view.showMessage(MessageKind::Error, station->settingsRefusal());
        runGuarded([station] { station->shutdown(); }, [](const QString&) {});
        return 1;
    }
    if (station->httpServer().active())
        view.logLine(QStringLiteral("HTTP: port ") + QString::number(station->httpServer().port()),
                     LogLine::Event);
    station->setPolling(true);
    const std::unique_ptr<StationBroker> broker = attachBroker(*station); // MQTT
    notices.ready();
    return app.exec();
}

} // namespace kelvarin
