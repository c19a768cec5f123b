#pragma once

#include <QByteArrayView>

namespace kelvarin {

// Whether a presented secret equals the expected one, in time that depends on neither
// their contents nor where they first differ: both are hashed, and the hashes compared
// byte for byte to the end.
bool sameSecret(QByteArrayView presented, QByteArrayView expected);

} // namespace kelvarin
