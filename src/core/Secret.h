#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kelvarin {

// Whether a presented secret equals the expected one, in time that depends on neither
// their contents nor where they first differ: both are hashed, and the hashes compared
// byte for byte to the end.
bool sameSecret(QByteArrayView presented, QByteArrayView expected);

// The text as a log may show it: the value of every "token" parameter is "***", whatever
// its letter case and however its name and "=" are percent- or form-encoded (also more
// than once: "token%3Ds3cret", "t%256Fken=..."), up to the next "&"; and so is the word
// after "Bearer". Names are looked for after "&", "?" and blanks, so a whole request line,
// a query or one decoded parameter is masked alike.
QString maskTokens(QStringView text);

} // namespace kelvarin
