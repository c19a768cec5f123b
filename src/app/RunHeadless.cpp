#include "app/RunHeadless.h"

#include "app/BrokerWiring.h"
#include "app/HeadlessView.h"
#include "broker/StationBroker.h"
#include "core/Guarded.h"
#include "core/QuitSignals.h"
#include "core/WeightText.h"
#include "station/Station.h"

#include <QCoreApplication>

namespace kelvarin {

int runHeadless(QCoreApplication& app, const QString& configPath) {
    QCoreApplication::setApplicationName(QStringLiteral("Kelvarin"));
    startupDecimalSeparator();

    Station* station = nullptr;
    HeadlessView view([&station] { return station && station->Settings.DebugMode; });
    Station theStation(view, configPath);
    station = &theStation;
    installQuitHandler(&app, [station] {
        runGuarded([station] { station->FormClose(); },
                   [](const QString&) {}); // ending anyway; the port and server are closed
        QCoreApplication::exit(0);
    });

    // A failure of start-up is reported and the station goes on with what it has, as the
    // window does: the line may still be polled and retried.
    runGuarded([station] { station->FormCreate(); },
               [&view](const QString& text) { view.showMessage(MessageKind::Error, text); });
    if (station->HTTPServer->active())
        view.logLine(QStringLiteral("HTTP: port ") + QString::number(station->HTTPServer->port()),
                     LogLine::Event);
    station->setPolling(true);
    const std::unique_ptr<StationBroker> broker = attachBroker(*station); // MQTT
    return app.exec();
}

} // namespace kelvarin
