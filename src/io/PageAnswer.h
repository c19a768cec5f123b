#pragma once

#include "io/HttpServer.h"

#include <QByteArray>

namespace kelvarin {

// The answer of one of the programs' own pages (the station's panel, the office page): the
// page as it is, with the fields that keep it out of other sites' frames (X-Frame-Options,
// the policy's frame-ancestors), keep its type as sent (nosniff), and let it run only its
// own scripts and reach only its own server.
HttpAnswer pageAnswer(const QByteArray& page);

// The Content-Security-Policy for a page: its inline scripts allowed by their hashes.
QByteArray pagePolicy(const QByteArray& page);

} // namespace kelvarin
