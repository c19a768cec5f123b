#pragma once

#include <QByteArray>
#include <QString>

namespace kelvarin::test {

// "FF 21 20" -> bytes; blanks are ignored.
inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Bytes -> "FF 21 20", for readable failure messages.
inline QString spaced(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace kelvarin::test
