// kelvarin-fleet: the office view of every station on one MQTT broker.
//
//   kelvarin-fleet [--config PATH]
//
// Reads the broker's [Mqtt] keys as the station has them, [Network] NetPort, Bind and
// WriteToken, [Copies] Dir and [Alarms] StaleAfterS from PATH ("fleet.ini" in the working
// directory by default), serves the page at /fleet and the API under /api/fleet, and keeps a
// copy of every station's journal. SIGTERM or SIGINT end it with exit code 0.

#include "FleetService.h"
#include "FleetSettings.h"
#include "FleetTopics.h"
#include "KelvarinVersion.h"
#include "app/QuitSignals.h"
#include "broker/BrokerLink.h"
#include "broker/BrokerSchema.h"
#include "broker/BrokerSettings.h"
#include "core/ConfigCheck.h"
#include "core/IniFile.h"
#include "core/StationError.h"
#include "io/BindAddress.h"
#include "journal/JournalKey.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>

#include <cstdio>

using namespace kelvarin;
using namespace kelvarin::fleet;

namespace {

void logLine(const QString& text) {
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    std::fprintf(stdout, "%s %s\n", qPrintable(stamp), text.toUtf8().constData());
    std::fflush(stdout);
}

int fail(const QString& text, int code) {
    std::fprintf(stderr, "kelvarin-fleet: %s\n", text.toUtf8().constData());
    return code;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvarin-fleet"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARIN_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The office view of every weighbridge station on one MQTT broker."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("The settings file (fleet.ini)."),
                                          QStringLiteral("PATH"), QStringLiteral("fleet.ini"));
    parser.addOption(configOption);
    parser.process(app);

    const IniFile file(parser.value(configOption));
    if (!file.exists())
        return fail(QStringLiteral("no settings file %1").arg(file.path()), 2);
    // The settings file against every key the program reads: what it would not read is told,
    // and a protection key it cannot be sure of keeps it from starting.
    const ConfigCheckResult check =
        checkConfig(file.contents(), fleetSettingKeys(), bindAddressProblem);
    for (const ConfigFinding& warning : check.warnings)
        logLine(QStringLiteral("Settings: ") + describeFinding(warning));
    if (!check.errors.isEmpty()) {
        QStringList errors;
        for (const ConfigFinding& error : check.errors)
            errors << describeFinding(error);
        return fail(errors.join(QStringLiteral("; ")), 2);
    }
    const FleetSettings settings = loadFleetSettings(file);
    // The station's [Mqtt] section as it is; the office program is nothing without the
    // broker, so Enabled counts as on unless it says 0.
    const SettingLookup lookup =
        [inFile = lookupIn(file)](QStringView section, QStringView key) -> std::optional<QString> {
        const std::optional<QString> value = inFile(section, key);
        if (!value && key == u"Enabled")
            return QStringLiteral("1");
        return value;
    };
    const LoadedBrokerSettings loaded = loadBrokerSettings(lookup, QSysInfo::machineHostName());
    if (!loaded.error.isEmpty())
        return fail(QStringLiteral("[Mqtt] %1").arg(loaded.error), 2);
    const BrokerSettings& mqtt = loaded.settings;
    if (!mqtt.enabled)
        return fail(QStringLiteral("[Mqtt] Enabled=0: the office program needs the broker"), 2);

    BrokerLink link;
    ServiceOptions options;
    options.settings = settings;
    options.topicRoot = mqtt.topicRoot;
    options.maxStations = settings.maxStations;
    if (settings.allowStations.trimmed().isEmpty())
        logLine(QStringLiteral("Stations: [Stations] Allow is empty: no station is taken"));
    if (!mqtt.commandKeyFile.isEmpty()) {
        const JournalKeyRead key =
            readKeyFile(mqtt.commandKeyFile, QStringLiteral("command key file"));
        if (!key.ok())
            return fail(key.error, 2);
        options.commandKey = key.key;
    } else {
        logLine(QStringLiteral("Lights: no [Mqtt] CommandKey: no light command is sent"));
    }
    // A light command goes now or never, at QoS 0: the client library sends a QoS 1 message
    // that had no acknowledgement again after a reconnect, which could switch the lights
    // long after the request was answered 504.
    FleetService service(options, [&link](const QString& topic, const QByteArray& payload) {
        return link.publish(topic, payload, 0, false) >= 0;
    });
    QObject::connect(&service, &FleetService::logLine, &app, logLine);
    QObject::connect(&link, &BrokerLink::messageReceived, &service, &FleetService::takeMessage);
    QObject::connect(
        &link, &BrokerLink::stateChanged, &app, [&link, &service, &mqtt](BrokerLink::State state) {
            QString text = QStringLiteral("Broker %1: %2")
                               .arg(mqtt.brokerText(), brokerStateName(state) +
                                                           (state == BrokerLink::State::Disconnected
                                                                ? QStringLiteral(", trying again")
                                                                : QString()));
            if (state == BrokerLink::State::Disconnected && !link.lastError().isEmpty())
                text += QStringLiteral(" (%1)").arg(link.lastError());
            logLine(text);
            if (state == BrokerLink::State::Connected &&
                !link.subscribe(fleetSubscription(mqtt.topicRoot), 1))
                logLine(QStringLiteral("Broker: the subscription was refused"));
            service.setBrokerConnected(state == BrokerLink::State::Connected);
        });

    try {
        service.start();
    } catch (const StationError& e) {
        return fail(e.text(), 1);
    }
    logLine(QStringLiteral("HTTP: port %1, the page at /fleet").arg(service.http().port()));

    BrokerLink::Options linkOptions;
    linkOptions.host = mqtt.host;
    linkOptions.port = mqtt.port;
    linkOptions.keepAliveS = mqtt.keepAliveS;
    linkOptions.user = mqtt.user;
    linkOptions.password = mqtt.password;
    linkOptions.tls = mqtt.tls;
    linkOptions.caFile = mqtt.caFile;
    // The same id from one run to the next, in a persistent session: journal records the
    // stations send while the program is away wait for it at the broker.
    const QString clientId = settings.clientId.isEmpty()
                                 ? QStringLiteral("kelvarin-fleet-") + QSysInfo::machineHostName()
                                 : settings.clientId;
    linkOptions.clientId = clientId;
    linkOptions.persistentSession = true;
    // The office program's own presence, beside the stations' tree rather than in it.
    linkOptions.willTopic = mqtt.topicRoot + QStringLiteral("-fleet/") + clientId + u'/' +
                            QLatin1String(schema::topic::Online);
    if (!link.start(linkOptions))
        return fail(QStringLiteral("Broker %1: %2").arg(mqtt.brokerText(), link.lastError()), 2);

    installQuitHandler(&app, [&] {
        link.stop();
        // What the link handed over before it stopped (the broker counts it as delivered)
        // still reaches the board and the journal copies.
        QCoreApplication::sendPostedEvents(&link, QEvent::MetaCall);
        service.stop();
        QCoreApplication::exit(0);
    });
    return app.exec();
}
