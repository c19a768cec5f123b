#include "core/HttpKeys.h"

#include <QByteArray>

namespace kelvarin {

namespace {

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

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
        } else if (c == u'%' && i + 2 < piece.size() && hexValue(piece[i + 1].unicode()) >= 0 &&
                   hexValue(piece[i + 2].unicode()) >= 0) {
            bytes.append(static_cast<char>(hexValue(piece[i + 1].unicode()) * 16 +
                                           hexValue(piece[i + 2].unicode())));
            i += 2;
        } else {
            appendRaw(bytes, c);
        }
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
