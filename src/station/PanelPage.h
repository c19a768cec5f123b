#pragma once

#include "io/HttpServer.h"

namespace kelvarin {

// The answer of GET /panel: the page from the program's resources, with the fields of every
// page of ours (pageAnswer).
HttpAnswer panelAnswer();

} // namespace kelvarin
