#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kelvarin {

// Whether a presented secret equals the expected one, in time that depends on neither
// their contents nor where they first differ: both are hashed, and the hashes compared
// byte for byte to the end.
bool sameSecret(QByteArrayView presented, QByteArrayView expected);

// The text as a log may show it. Hidden ("***"):
// - the value of every parameter whose name holds "token" (`token=`, `access_token=`,
//   `Token+=`), whatever its letter case and however its name, its "=" and the separator
//   before it are percent- or form-encoded (also more than once: "token%3Ds3cret",
//   "t%256Fken=…", "%26token%3D…"), up to the next "&" of the text as it is; names are
//   looked for after "&", "?", ";", "/" and blanks, so a whole request line, a query or one
//   decoded parameter is masked alike;
// - the word after "Bearer";
// - `secret` (the configured token) wherever it stands, as it is or percent-encoded (in the
//   path, in any parameter), when it is not empty.
QString maskTokens(QStringView text, QStringView secret = {});

} // namespace kelvarin
