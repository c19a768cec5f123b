#include "core/Secret.h"

#include <QCryptographicHash>
#include <QUrl>

#include <algorithm>

namespace kelvarin {

bool sameSecret(QByteArrayView presented, QByteArrayView expected) {
    const QByteArray a = QCryptographicHash::hash(presented, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= unsigned(std::uint8_t(a[i]) ^ std::uint8_t(b[i]));
    return difference == 0;
}

namespace {

// Form decoding, repeated while it changes anything: a name encoded twice is still a name.
QString decodedFully(QStringView raw) {
    QString text = raw.toString();
    for (int round = 0; round < 4; ++round) {
        QString next = text;
        next.replace(u'+', u' ');
        next = QUrl::fromPercentEncoding(next.toUtf8());
        if (next == text)
            break;
        text = next;
    }
    return text;
}

// The length of the shortest beginning of `piece` that decodes to "token=" (blanks around
// the name allowed), or 0. Such a beginning is short: at most a few escapes per letter.
qsizetype tokenNameLength(QStringView piece) {
    constexpr qsizetype Longest = 96;
    for (qsizetype length = 1; length <= std::min(piece.size(), Longest); ++length) {
        const QString decoded = decodedFully(piece.first(length));
        if (decoded.endsWith(u'=') && decoded.chopped(1).trimmed().compare(
                                          QLatin1StringView("token"), Qt::CaseInsensitive) == 0)
            return length;
    }
    return 0;
}

bool isSeparator(QChar c) {
    return c == u'&' || c == u'?' || c.isSpace();
}

} // namespace

QString maskTokens(QStringView text) {
    QString shown;
    shown.reserve(text.size());
    bool afterBearer = false;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = at;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        const QStringView piece = text.sliced(at, end - at);
        if (afterBearer && !piece.isEmpty()) {
            shown += QStringLiteral("***");
            afterBearer = false;
        } else if (const qsizetype name = tokenNameLength(piece); name > 0) {
            // The value runs to the next "&" whatever it holds (blanks, "?" in a decoded one).
            shown += piece.first(name);
            shown += QStringLiteral("***");
            end = text.indexOf(u'&', at + name);
            if (end < 0)
                end = text.size();
        } else {
            shown += piece;
            if (piece.compare(QLatin1StringView("Bearer"), Qt::CaseInsensitive) == 0)
                afterBearer = true;
        }
        if (end < text.size())
            shown += text[end];
        at = end + 1;
    }
    return shown;
}

} // namespace kelvarin
