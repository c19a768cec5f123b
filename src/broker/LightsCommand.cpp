/*
 * Turns a broker payload into a light command, or into the reason it is none, and builds the
 * answer to a command. Parsing runs from general checks to single members and stops at the first
 * fault; the id is read early so that later refusals can still name it. The mac of a command is
 * only carried along here, while a result is signed here whenever a key is given.
 */
#include "broker/LightsCommand.h"

#include "broker/BrokerSchema.h"
#include "broker/CommandSignature.h"
#include "core/JsonBody.h"
#include "core/LightStateText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

namespace kelvarin {

namespace {

constexpr qsizetype MaxPayloadBytes = 1024;
constexpr qsizetype MaxIdChars = 64;

} // namespace

ParsedLightsCommand parseLightsCommand(const QByteArray& payload) {
    ParsedLightsCommand parsed;
    // Checked before the parser runs, which bounds its work: 1024 bytes pass, 1025 do not. A
    // payload refused here or as broken JSON leaves parsed.id empty.
    if (payload.size() > MaxPayloadBytes) {
        parsed.error = QStringLiteral("command too large");
        return parsed;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        parsed.error = QStringLiteral("command is not JSON: ") + parseError.errorString();
        return parsed;
    }
    if (!document.isObject()) {
        parsed.error = QStringLiteral("command is not a JSON object");
        return parsed;
    }
    const QJsonObject object = document.object();
    using namespace schema::command;
    const QString idKey = QLatin1String(Id), stateKey = QLatin1String(State),
                  timeKey = QLatin1String(Time), macKey = QLatin1String(Mac);
    // Cut to 64 characters for the answer only. The command below takes the id uncut and is
    // refused when it is longer, so for an accepted command both are the same.
    if (object.value(idKey).isString())
        parsed.id = object.value(idKey).toString().left(MaxIdChars);
    // A name given twice, at any depth, is refused as in every JSON the programs take.
    if (const std::optional<QString> repeated = repeatedName(payload)) {
        // Searched for in the raw payload, since a QJsonObject holds one value per name and would
        // hide the repeat.
        parsed.error = QStringLiteral("\"%1\" is given twice").arg(repeated->left(MaxIdChars));
        return parsed;
    }
    const QStringList names = object.keys();
    // Tells an absent member from an empty one, as toString() gives an empty string for both:
    // "id":"" passes, a payload without id does not.
    const QSet<QString> seen(names.begin(), names.end());
    for (const QString& name : names) {
        if (name != stateKey && name != idKey && name != timeKey && name != macKey) {
            parsed.error = QStringLiteral("unknown member \"%1\"").arg(name.left(MaxIdChars));
            return parsed;
        }
        if (!object.value(name).isString()) {
            parsed.error = QStringLiteral("\"%1\" must be a string").arg(name);
            return parsed;
        }
    }
    LightsCommand command;
    command.state = object.value(stateKey).toString();
    command.id = object.value(idKey).toString();
    command.time = object.value(timeKey).toString();
    command.mac = object.value(macKey).toString();
    if (!seen.contains(idKey))
        parsed.error = QStringLiteral("\"id\" is missing");
    else if (command.id.size() > MaxIdChars)
        parsed.error = QStringLiteral("\"id\" is longer than %1 characters").arg(MaxIdChars);
    else if (!seen.contains(stateKey))
        parsed.error = QStringLiteral("\"state\" is missing");
    else if (!isLightStateText(command.state))
        parsed.error = QStringLiteral("\"state\" must be four characters of 0 and 1");
    else if (!seen.contains(timeKey))
        parsed.error = QStringLiteral("\"time\" is missing");
    else if (!seen.contains(macKey))
        parsed.error = QStringLiteral("\"mac\" is missing");
    // Either error or command is set, not both.
    if (parsed.error.isEmpty())
        parsed.command = command;
    return parsed;
}

QByteArray lightsCommandResult(const QString& topic, const QString& id, int status,
                               const QString& error, const QByteArray& key, const QDateTime& now) {
    using namespace schema::command;
    QJsonObject result{
        {QLatin1String(Id), id}, {QLatin1String(Status), status}, {QLatin1String(Error), error}};
    if (!key.isEmpty()) {
        // One time string serves the result and the signed text; if the two differed, the mac
        // would not fit the message.
        const QString time = signatureTime(now);
        result.insert(QLatin1String(Time), time);
        result.insert(QLatin1String(Mac),
                      QString::fromLatin1(
                          signatureOf(resultCanonicalText(topic, id, time, status, error), key)));
    }
    return QJsonDocument(result).toJson(QJsonDocument::Compact);
}

} // namespace kelvarin
