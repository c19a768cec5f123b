/*
 * Connects a station to an MQTT broker object in both directions and hands that object to the
 * caller. Settings come first: a load error is logged and recorded in the station's status, and a
 * disabled link yields a null pointer. Otherwise the broker gets hooks through which it reads
 * status and identity and passes on light commands, while Qt signals tell it of new status and
 * journal entries. The hooks hold the station by reference, so it must outlive the broker.
 */
#include "app/BrokerWiring.h"

#include "broker/BrokerSchema.h"
#include "broker/StationBroker.h"
#include "core/IniFile.h"
#include "station/RequestDoor.h"
#include "station/Station.h"
#include "station/StationApi.h"
#include "station/StationStatus.h"

#include <QSysInfo>

namespace kelvarin {

std::unique_ptr<StationBroker> attachBroker(Station& station) {
    if (!station.settingsFile())
        return nullptr; // start-up failed before the settings file was read
    const IniFile& ini = *station.settingsFile();
    const LoadedBrokerSettings loaded =
        loadBrokerSettings(lookupIn(ini), QSysInfo::machineHostName());
    // An error does not end the function by itself; the enabled flag below decides whether a
    // broker is made.
    if (!loaded.error.isEmpty()) {
        station.logLine(QStringLiteral("MQTT: не запущен: ") + loaded.error);
        station.status().setBrokerRefused(loaded.error, loaded.wanted);
    }
    if (!loaded.settings.enabled)
        return nullptr;

    StationBroker::Hooks hooks;
    hooks.status = [&station] {
        return api::statusObject(*station.status().snapshot(), api::Clock::now());
    };
    hooks.identity = [&station] {
        const std::shared_ptr<const StationIdentity> id = station.status().snapshot()->identity;
        // Without an identity or its public key an empty object is returned, so the fields are
        // never filled in part.
        if (!id || id->publicKeyPem.isEmpty())
            return QJsonObject();
        return QJsonObject{
            {QLatin1String(schema::identity::PublicKey), QString::fromLatin1(id->publicKeyPem)},
            {QLatin1String(schema::identity::KeyFingerprint),
             QString::fromLatin1(id->keyFingerprint)},
            {QLatin1String(schema::identity::Version), id->version},
            {QLatin1String(schema::identity::Build), QString::fromLatin1(id->build)}};
    };
    hooks.lights = [&station](LightsCommand command, LightsCommandDone done) {
        // The command's id goes into the request's source text, so id 42 appears as "mqtt 42"; the
        // outcome returns through the moved callback.
        station.requests().setLightsFromBroker(
            command.state, QStringLiteral("mqtt ") + command.id,
            [done = std::move(done)](const CommandOutcome& outcome) {
                done(outcome.status, outcome.text);
            });
    };
    hooks.throttled = [&station] { return station.requests().brokerThrottled(); };
    hooks.refused = [&station](const QString& cause, bool badSignature) {
        station.requests().refuseFromBroker(cause, badSignature);
    };
    hooks.log = [&station](const QString& line) { station.logLine(line); };
    hooks.journalDir = station.journalDir().value_or(QString());
    auto broker = std::make_unique<StationBroker>(loaded.settings, std::move(hooks));
    StationBroker* b = broker.get();
    // The broker is the receiver here, so Qt drops the connection when the broker is destroyed.
    QObject::connect(&station.status(), &StationStatus::published, b,
                     &StationBroker::statusChanged);
    QObject::connect(&station, &Station::journalAppended, b,
                     [b](std::uint64_t seq) { b->journalAppended(seq); });
    QObject::connect(b, &StationBroker::statusObjectChanged, &station,
                     [b, &station] { station.status().setBrokerStatus(b->statusObject()); });
    // Stored once by hand before start(), so the station's status has the link's state without
    // waiting for a first change signal.
    station.status().setBrokerStatus(b->statusObject());
    b->start();
    return broker;
}

} // namespace kelvarin
