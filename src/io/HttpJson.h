#pragma once

// The HTTP and JSON pieces both programs' interfaces share: the JSON answer and its error,
// the 405, the content type test and the Bearer token. Pure.

#include "io/HttpServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace kelvarin {

// "application/json; charset=utf-8"
extern const QByteArray JsonContentType;

// A JSON object on one line.
QByteArray compactJson(const QJsonObject& object);

// The body with the JSON type, never cached.
HttpAnswer jsonAnswer(int status, const QByteArray& body);
// {"error": text}
HttpAnswer errorAnswer(int status, const QString& text);
// 405 as an error, with the methods the path takes ("GET, HEAD").
HttpAnswer methodNotAllowed(const char* allow);

// GET or HEAD.
bool isRead(const HttpRequestInfo& request);

// Whether a Content-Type field names `type`, parameters such as a charset aside, in any
// letter case.
bool hasContentType(const QByteArray& contentType, const char* type);

// The token of an "Authorization: Bearer <token>" field (the scheme in any letter case, blanks
// after it); nothing when the field is absent or of another scheme.
std::optional<QByteArray> bearerToken(const QByteArray& authorization);

} // namespace kelvarin
