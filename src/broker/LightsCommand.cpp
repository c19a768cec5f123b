#include "broker/LightsCommand.h"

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
    if (object.value(QStringLiteral("id")).isString())
        parsed.id = object.value(QStringLiteral("id")).toString().left(MaxIdChars);
    const QStringList names = topLevelNames(payload);
    QSet<QString> seen;
    for (const QString& name : names) {
        if (seen.contains(name)) {
            parsed.error = QStringLiteral("\"%1\" is given twice").arg(name.left(MaxIdChars));
            return parsed;
        }
        seen.insert(name);
        if (name != u"state" && name != u"id" && name != u"time" && name != u"mac") {
            parsed.error = QStringLiteral("unknown member \"%1\"").arg(name.left(MaxIdChars));
            return parsed;
        }
        if (!object.value(name).isString()) {
            parsed.error = QStringLiteral("\"%1\" must be a string").arg(name);
            return parsed;
        }
    }
    LightsCommand command;
    command.state = object.value(QStringLiteral("state")).toString();
    command.id = object.value(QStringLiteral("id")).toString();
    command.time = object.value(QStringLiteral("time")).toString();
    command.mac = object.value(QStringLiteral("mac")).toString();
    if (!seen.contains(QStringLiteral("id")))
        parsed.error = QStringLiteral("\"id\" is missing");
    else if (command.id.size() > MaxIdChars)
        parsed.error = QStringLiteral("\"id\" is longer than %1 characters").arg(MaxIdChars);
    else if (!seen.contains(QStringLiteral("state")))
        parsed.error = QStringLiteral("\"state\" is missing");
    else if (!isStateText(command.state))
        parsed.error = QStringLiteral("\"state\" must be four characters of 0 and 1");
    else if (!seen.contains(QStringLiteral("time")))
        parsed.error = QStringLiteral("\"time\" is missing");
    else if (!seen.contains(QStringLiteral("mac")))
        parsed.error = QStringLiteral("\"mac\" is missing");
    if (parsed.error.isEmpty())
        parsed.command = command;
    return parsed;
}

QByteArray lightsCommandResult(const QString& topic, const QString& id, int status,
                               const QString& error, const QByteArray& key, const QDateTime& now) {
    QJsonObject result{{QStringLiteral("id"), id},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("error"), error}};
    if (!key.isEmpty()) {
        const QString time = signatureTime(now);
        result.insert(QStringLiteral("time"), time);
        result.insert(QStringLiteral("mac"),
                      QString::fromLatin1(
                          signatureOf(resultCanonicalText(topic, id, time, status, error), key)));
    }
    return QJsonDocument(result).toJson(QJsonDocument::Compact);
}

} // namespace kelvarin
