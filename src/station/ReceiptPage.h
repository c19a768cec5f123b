#pragma once

#include "io/HttpServer.h"

#include <QByteArray>
#include <QString>

namespace kelvarin {

struct RegisteredWeighing;
struct StationIdentity;

// A QR code (libqrencode, error correction M) of `data` as an inline SVG element: one dark
// square per module, a quiet zone of four modules, `scale` pixels a module. Empty when the
// data does not fit a QR code.
QString qrSvg(const QByteArray& data, int scale = 4);

// GET /api/weighings/<id>/receipt: a small printable page with the weighing's fields and a QR
// code of its signed object (weighingJson, compact), so that a printed ticket can be checked
// later with the station's public key. Every field is escaped.
HttpAnswer receiptAnswer(const RegisteredWeighing& w, const StationIdentity* identity);

} // namespace kelvarin
