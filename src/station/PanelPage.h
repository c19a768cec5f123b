#pragma once

#include "io/HttpServer.h"

#include <QByteArray>

namespace kelvarin {

// The answer of GET /panel: the page from the program's resources, with the fields that keep
// it out of other sites' frames (X-Frame-Options, the policy's frame-ancestors), keep its
// type as sent (nosniff), and let it run only its own scripts and reach only the station.
HttpAnswer panelAnswer();

// The Content-Security-Policy for a page: its inline scripts allowed by their hashes.
QByteArray panelPolicy(const QByteArray& page);

} // namespace kelvarin
