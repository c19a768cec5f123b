#include "core/Secret.h"

#include <QCryptographicHash>

namespace kelvarin {

bool sameSecret(QByteArrayView presented, QByteArrayView expected) {
    const QByteArray a = QCryptographicHash::hash(presented, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= unsigned(std::uint8_t(a[i]) ^ std::uint8_t(b[i]));
    return difference == 0;
}

} // namespace kelvarin
