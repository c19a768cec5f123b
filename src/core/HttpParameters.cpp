#include "core/HttpParameters.h"

#include "core/Ascii.h"

#include <QByteArray>

namespace kelvarin {

namespace {

// Appends one character of a raw text as bytes: the raw texts carry one byte per character
// (U+0000 to U+00FF); anything above that can only come from a caller that passed real
// text, and goes in as UTF-8.
void appendRaw(QByteArray& bytes, QChar c) {
    if (c.unicode() < 0x100)
        bytes.append(static_cast<char>(c.unicode()));
    else
        bytes.append(QString(c).toUtf8());
}

// One entry: "+" becomes a blank, then every "%" with two hex digits becomes that byte;
// a "%" without two hex digits stays as it is. The bytes are read as UTF-8.
QString decodeEntry(QStringView piece) {
    QByteArray bytes;
    bytes.reserve(piece.size());
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const QChar c = piece[i];
        if (c == u'+') {
            bytes.append(' ');
            continue;
        }
        if (c == u'%' && i + 2 < piece.size()) {
            const int high = hexDigitValue(piece[i + 1].unicode());
            const int low = hexDigitValue(piece[i + 2].unicode());
            if (high >= 0 && low >= 0) {
                bytes.append(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        appendRaw(bytes, c);
    }
    return QString::fromUtf8(bytes);
}

} // namespace

QString joinRawParams(const QString& formBody, const QString& query) {
    if (formBody.isEmpty())
        return query;
    if (query.isEmpty())
        return formBody;
    return formBody + u'&' + query;
}

QStringList parameterList(const QString& rawParams) {
    QStringList entries;
    const QStringView source(rawParams);
    qsizetype start = 0;
    while (start < source.size()) {
        qsizetype end = source.indexOf(u'&', start);
        if (end < 0)
            end = source.size();
        entries.append(decodeEntry(source.sliced(start, end - start)));
        start = end + 1;
    }
    return entries;
}

} // namespace kelvarin
