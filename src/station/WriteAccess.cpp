#include "station/WriteAccess.h"

#include "core/Secret.h"

#include <QUrl>

namespace kelvarin {

namespace {

bool isTokenName(QStringView name) {
    if (name.contains(u'%') || name.contains(u'+')) {
        QString decoded = name.toString();
        decoded.replace(u'+', u' ');
        return QUrl::fromPercentEncoding(decoded.toUtf8())
                   .compare(QLatin1StringView("token"), Qt::CaseInsensitive) == 0;
    }
    return name.compare(QLatin1StringView("token"), Qt::CaseInsensitive) == 0;
}

// "Bearer <token>": the scheme in any letter case, blanks after it.
std::optional<QByteArray> bearerToken(const QByteArray& authorization) {
    const QByteArray field = authorization.trimmed();
    const qsizetype space = field.indexOf(' ');
    if (space < 0 || field.left(space).compare("Bearer", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return field.mid(space + 1).trimmed();
}

std::optional<QByteArray> parameterToken(const QStringList& params) {
    for (const QString& entry : params) {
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
    if (!presented)
        presented = parameterToken(request.params);
    return checkToken(presented.value_or(QByteArray()));
}

WriteAccess::Verdict WriteAccess::checkToken(const QByteArray& presented) const {
    if (token_.isEmpty())
        return Verdict::Allowed;
    if (presented.isEmpty())
        return Verdict::TokenMissing;
    return sameSecret(presented, token_) ? Verdict::Allowed : Verdict::TokenWrong;
}

QString maskTokens(const QString& parameters) {
    QStringList pieces = parameters.split(u'&');
    for (QString& piece : pieces) {
        const qsizetype eq = piece.indexOf(u'=');
        if (eq > 0 && isTokenName(QStringView(piece).left(eq)))
            piece = piece.left(eq) + QStringLiteral("=***");
    }
    return pieces.join(u'&');
}

} // namespace kelvarin
