#include "core/JsonBody.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace kelvarin {

namespace {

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

LightsBody parseLightsBody(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {{}, QStringLiteral("body is not JSON: ") + parseError.errorString()};
    if (!document.isObject())
        return {{}, QStringLiteral("body is not a JSON object")};
    const QJsonValue state = document.object().value(QStringLiteral("state"));
    if (state.isUndefined())
        return {{}, QStringLiteral("\"state\" is missing")};
    if (!state.isString() || !isStateText(state.toString()))
        return {{}, QStringLiteral("\"state\" must be four characters of 0 and 1")};
    return {state.toString(), {}};
}

} // namespace kelvarin
