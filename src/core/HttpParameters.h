#pragma once

#include <QString>
#include <QStringList>

namespace kelvarin {

// The parameter list: the form-encoded body (when given), "&", the raw query; cut at
// every "&" (empty entries kept, a trailing "&" adds none); "+" becomes a blank, then
// "%XX" escapes are decoded.
QString joinRawParams(const QString& formBody, const QString& query);
QStringList parameterList(const QString& rawParams);

} // namespace kelvarin
