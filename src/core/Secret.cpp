#include "core/Secret.h"

#include <QCryptographicHash>
#include <QList>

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

// A text made from another by decoding, with the span of the other text each of its
// characters came from.
struct Traced {
    QString text;
    QList<std::pair<qsizetype, qsizetype>> from; // [begin, end) in the text as logged
};

Traced traced(QStringView text) {
    Traced t{text.toString(), {}};
    t.from.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
        t.from.append({i, i + 1});
    return t;
}

int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// One round of form decoding: "+" a blank, "%XX" the byte (as a Latin-1 character).
Traced decodedOnce(const Traced& in) {
    Traced out;
    const QString& t = in.text;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == u'%' && i + 2 < t.size() && hexValue(t[i + 1]) >= 0 &&
            hexValue(t[i + 2]) >= 0) {
            out.text += QChar(char16_t(hexValue(t[i + 1]) * 16 + hexValue(t[i + 2])));
            out.from.append({in.from[i].first, in.from[i + 2].second});
            i += 2;
        } else {
            out.text += t[i] == u'+' ? QChar(u' ') : t[i];
            out.from.append(in.from[i]);
        }
    }
    return out;
}

bool isSeparator(QChar c) {
    return c == u'&' || c == u'?' || c == u';' || c == u'/' || c.isSpace();
}

void hide(QList<bool>& hidden, qsizetype begin, qsizetype end) {
    for (qsizetype i = begin; i < end; ++i)
        hidden[i] = true;
}

// Values of the parameters named like a token: from after the "=" (as logged) to the next
// "&" of the logged text. A name runs from a separator, or the "=" before it, to its "=".
void hideTokenValues(const Traced& t, QStringView logged, QList<bool>& hidden) {
    qsizetype nameAt = 0;
    for (qsizetype i = 0; i < t.text.size(); ++i) {
        const QChar c = t.text[i];
        if (isSeparator(c)) {
            nameAt = i + 1;
        } else if (c == u'=') {
            const QStringView name = QStringView(t.text).sliced(nameAt, i - nameAt);
            if (name.contains(QLatin1StringView("token"), Qt::CaseInsensitive)) {
                const qsizetype valueAt = t.from[i].second;
                qsizetype end = logged.indexOf(u'&', valueAt);
                hide(hidden, valueAt, end < 0 ? logged.size() : end);
            }
            nameAt = i + 1;
        }
    }
}

// Every place `secret` stands in the decoded text.
void hideSecret(const Traced& t, QStringView secret, QList<bool>& hidden) {
    if (secret.isEmpty())
        return;
    for (qsizetype at = t.text.indexOf(secret); at >= 0; at = t.text.indexOf(secret, at + 1))
        hide(hidden, t.from[at].first, t.from[at + secret.size() - 1].second);
}

// The word after "Bearer".
void hideBearer(QStringView logged, QList<bool>& hidden) {
    const QLatin1StringView bearer("Bearer");
    for (qsizetype at = logged.indexOf(bearer, 0, Qt::CaseInsensitive); at >= 0;
         at = logged.indexOf(bearer, at + 1, Qt::CaseInsensitive)) {
        if (at > 0 && !isSeparator(logged[at - 1]))
            continue;
        qsizetype word = at + bearer.size();
        if (word >= logged.size() || !logged[word].isSpace())
            continue;
        while (word < logged.size() && logged[word].isSpace())
            ++word;
        qsizetype end = word;
        while (end < logged.size() && !logged[end].isSpace())
            ++end;
        hide(hidden, word, end);
    }
}

} // namespace

QString maskTokens(QStringView text, QStringView secret) {
    QList<bool> hidden(text.size(), false);
    // The secret as a decoded text holds it: its own characters, or its UTF-8 bytes.
    const QString secretBytes = QString::fromLatin1(secret.toUtf8());
    Traced t = traced(text);
    for (int round = 0; round < 5; ++round) {
        hideTokenValues(t, text, hidden);
        hideSecret(t, secret, hidden);
        hideSecret(t, secretBytes, hidden);
        Traced next = decodedOnce(t);
        if (next.text == t.text)
            break;
        t = std::move(next);
    }
    hideBearer(text, hidden);

    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!hidden[i])
            shown += text[i];
        else if (i == 0 || !hidden[i - 1])
            shown += QStringLiteral("***");
    }
    return shown;
}

} // namespace kelvarin
