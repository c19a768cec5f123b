/*
 * Builds HTTP answers in layers, where the 405 wraps the error answer and the error wraps the JSON
 * answer, so a header set in jsonAnswer() reaches them all; the rest reads request fields.
 */
#include "io/HttpJson.h"

#include <QJsonDocument>

namespace kelvarin {

const QByteArray JsonContentType = "application/json; charset=utf-8";

QByteArray compactJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

HttpAnswer jsonAnswer(int status, const QByteArray& body) {
    HttpAnswer answer;
    answer.status = status;
    answer.contentType = JsonContentType;
    answer.body = body;
    answer.headers.emplaceBack("Cache-Control", "no-store");
    return answer;
}

HttpAnswer errorAnswer(int status, const QString& text) {
    return jsonAnswer(status, compactJson({{QStringLiteral("error"), text}}));
}

HttpAnswer methodNotAllowed(const char* allow) {
    HttpAnswer answer = errorAnswer(405, QStringLiteral("method not allowed"));
    answer.headers.emplaceBack("Allow", allow);
    return answer;
}

bool isRead(const HttpRequestInfo& request) {
    return request.method == u"GET" || request.method == u"HEAD";
}

// Cuts at the first semicolon before trimming, so "Application/JSON ; charset=utf-8" leaves
// "Application/JSON" and matches "application/json".
bool hasContentType(const QByteArray& contentType, const char* type) {
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray name = (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed();
    return name.compare(type, Qt::CaseInsensitive) == 0;
}

// Trimming comes first: "bearer   abc " splits at index 6 and gives "abc", while "Bearer " loses
// its blank and counts as no token rather than an empty one.
std::optional<QByteArray> bearerToken(const QByteArray& authorization) {
    const QByteArray field = authorization.trimmed();
    const qsizetype space = field.indexOf(' ');
    if (space < 0 || field.left(space).compare("Bearer", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return field.mid(space + 1).trimmed();
}

} // namespace kelvarin
