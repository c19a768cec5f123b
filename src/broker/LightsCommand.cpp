#include "broker/LightsCommand.h"

#include "broker/BrokerSchema.h"
#include "broker/CommandSignature.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

namespace kelvarin {

namespace {

constexpr qsizetype MaxPayloadBytes = 1024;
constexpr qsizetype MaxIdChars = 64;

// The member names of a JSON object's top level, in order, repeats kept (QJsonDocument
// keeps only one of a repeated name). Only called on text that parsed as an object.
QStringList topLevelNames(const QByteArray& json) {
    QStringList names;
    int depth = 0;
    bool expectName = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            qsizetype end = i + 1;
            while (end < json.size() && json[end] != '"')
                end += json[end] == '\\' ? 2 : 1;
            if (depth == 1 && expectName) {
                const QJsonDocument one =
                    QJsonDocument::fromJson("[" + json.mid(i, end - i + 1) + "]");
                names << one.array().at(0).toString();
                expectName = false;
            }
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
            expectName = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expectName = true;
        }
    }
    return names;
}

bool isStateText(const QString& text) {
    if (text.size() != 4)
        return false;
    for (const QChar c : text) {
        if (c != u'0' && c != u'1')
            return false;
    }
    return true;
}

} // namespace

ParsedLightsCommand parseLightsCommand(const QByteArray& payload) {
    ParsedLightsCommand parsed;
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
    if (object.value(idKey).isString())
        parsed.id = object.value(idKey).toString().left(MaxIdChars);
    const QStringList names = topLevelNames(payload);
    QSet<QString> seen;
    for (const QString& name : names) {
        if (seen.contains(name)) {
            parsed.error = QStringLiteral("\"%1\" is given twice").arg(name.left(MaxIdChars));
            return parsed;
        }
        seen.insert(name);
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
    else if (!isStateText(command.state))
        parsed.error = QStringLiteral("\"state\" must be four characters of 0 and 1");
    else if (!seen.contains(timeKey))
        parsed.error = QStringLiteral("\"time\" is missing");
    else if (!seen.contains(macKey))
        parsed.error = QStringLiteral("\"mac\" is missing");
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
        const QString time = signatureTime(now);
        result.insert(QLatin1String(Time), time);
        result.insert(QLatin1String(Mac),
                      QString::fromLatin1(
                          signatureOf(resultCanonicalText(topic, id, time, status, error), key)));
    }
    return QJsonDocument(result).toJson(QJsonDocument::Compact);
}

} // namespace kelvarin
