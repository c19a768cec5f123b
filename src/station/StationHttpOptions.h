#pragma once

#include "io/HttpServer.h"

namespace kelvarin {

// What the station's HTTP interface tells the server: the JSON interface, the page and every
// browser's request take every method, the server's own refusals there are JSON errors, and the
// page names the last event it has seen as the "lastEventId" parameter.
HttpServerOptions stationHttpOptions();

} // namespace kelvarin
