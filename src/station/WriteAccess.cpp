/*
 * Checks a request in two steps, first its peer address against the allow list, then its token,
 * and turns a refusal into text for logs. The token is kept as UTF-8 bytes, and a token from a
 * parameter is converted the same way before the two are compared.
 */
#include "station/WriteAccess.h"

#include "core/Secret.h"
#include "io/HttpJson.h"

namespace kelvarin {

namespace {

std::optional<QByteArray> parameterToken(const QStringList& params) {
    for (const QString& entry : params) {
        // Split at the first '=', so "token=a=b" yields "a=b". An entry with no name before the
        // '=' is passed over.
        const qsizetype eq = entry.indexOf(u'=');
        if (eq > 0 && QStringView(entry).left(eq) == u"token")
            return entry.mid(eq + 1).toUtf8();
    }
    return std::nullopt;
}

} // namespace

WriteAccess::WriteAccess(const QString& token, QStringView allowList)
    : token_(token.toUtf8()), allowed_(allowList) {}

WriteAccess::Verdict WriteAccess::check(const HttpRequestInfo& request) const {
    if (!allowed_.empty() && !allowed_.matches(request.peer))
        return Verdict::AddressRefused;
    std::optional<QByteArray> presented = bearerToken(request.authorization);
    // Parameters count only when the header holds no bearer token; a wrong one there is not made
    // good by a right parameter.
    if (!presented)
        presented = parameterToken(request.params);
    return checkToken(presented.value_or(QByteArray()));
}

WriteAccess::Verdict WriteAccess::checkToken(const QByteArray& presented) const {
    // With no token configured, whatever was presented is accepted, even a token that matches
    // nothing.
    if (token_.isEmpty())
        return Verdict::Allowed;
    if (presented.isEmpty())
        return Verdict::TokenMissing;
    return sameSecret(presented, token_) ? Verdict::Allowed : Verdict::TokenWrong;
}

QString WriteAccess::causeOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::Allowed:
        break;
    case Verdict::AddressRefused:
        return QStringLiteral("403 address not allowed");
    case Verdict::TokenMissing:
        return QStringLiteral("401 token missing");
    case Verdict::TokenWrong:
        return QStringLiteral("401 wrong token");
    }
    return {};
}

QString WriteAccess::masked(QStringView line) const {
    return maskTokens(line, QString::fromUtf8(token_));
}

} // namespace kelvarin
