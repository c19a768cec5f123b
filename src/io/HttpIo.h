#pragma once

// What the pieces of the HTTP server share on the I/O side: the Asio names they use and
// the state of one running server. Only the server's own files include this.

#include "io/AnswerWorkers.h"
#include "io/EventStream.h"
#include "io/HandOver.h"
#include "io/HttpListener.h"
#include "io/HttpServer.h"
#include "io/HttpWire.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>

namespace kelvarin::http {

// Everything one running server owns on the I/O side. Made by start(), destroyed by
// stop() after the I/O thread has ended. What the connections' coroutines look at on
// their way out comes before the io_context: destroying it destroys the coroutines still
// waiting.
struct IoState {
    IoState(HttpServer& server, const HttpLimits& limits, const HttpServerOptions& options,
            std::shared_ptr<EventRing> ring)
        : server(server), limits(limits), options(options),
          events(limits, options, std::move(ring)) {}

    HttpServer& server;
    const HttpLimits limits;
    const HttpServerOptions options;
    bool shuttingDown = false; // set by stop() once the I/O thread has ended
    wire::DateCache date;      // I/O thread only
    Admission admission;       // the open connections and those still sending
    EventStreams events;       // the open event streams

    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    Listener listener{ioc, admission, limits};
    HandOver handOver{server, ioc};
    // After the io_context: a job that ends while the server is being destroyed still
    // finds it. stop() joins the workers before anything is freed.
    AnswerWorkers workers{limits.answerWorkers, limits.maxWorkerJobs};
    std::thread thread;
};

} // namespace kelvarin::http
