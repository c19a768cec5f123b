#pragma once

// One connection of the HTTP server: reads its request with a deadline, answers a read on
// the I/O thread or hands the request to the owning thread, turns into an event stream when
// the answer asks for one, writes the answer and closes.

#include "io/HttpAsio.h"

namespace kelvarin::http {

struct IoState;

asio::awaitable<void> serveConnection(IoState& io, tcp::socket socket);

} // namespace kelvarin::http
