#pragma once

// Answers that take long to make (reading files) are made on a few worker threads of the
// HTTP server's own, never on its I/O thread, so that a slow answer holds up no other
// request. Only the I/O thread starts jobs and hears of their end.

#include "io/HttpAsio.h"
#include "io/HttpServer.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <utility>

namespace kelvarin::http {

class AnswerWorkers {
public:
    // `threads` workers; at most `maxJobs` jobs running or waiting for one.
    AnswerWorkers(int threads, int maxJobs);
    ~AnswerWorkers(); // stop()
    AnswerWorkers(const AnswerWorkers&) = delete;
    AnswerWorkers& operator=(const AnswerWorkers&) = delete;

    // I/O thread: whether another job may start now.
    bool hasRoom() const { return jobs_ < maxJobs_; }
    // Owning thread, from the server's stop(): jobs that have not started are dropped, and
    // it returns once the running ones are done (each is bounded: it reads a page).
    void stop();

    // I/O thread, with hasRoom(): runs `make` on a worker and completes with its answer on
    // the executor of the one waiting (the I/O thread). An exception from `make` answers
    // 500 with its text where it has one.
    template <class Token> auto run(std::function<HttpAnswer()> make, Token&& token) {
        ++jobs_;
        return asio::async_initiate<Token, void(HttpAnswer)>(
            [this](auto handler, std::function<HttpAnswer()> make) {
                auto back = asio::get_associated_executor(handler);
                asio::post(pool_, [this, back, make = std::move(make),
                                   handler = std::move(handler)]() mutable {
                    HttpAnswer answer = madeSafely(make);
                    asio::post(back, [this, answer = std::move(answer),
                                      handler = std::move(handler)]() mutable {
                        --jobs_;
                        std::move(handler)(std::move(answer));
                    });
                });
            },
            token, std::move(make));
    }

private:
    static HttpAnswer madeSafely(const std::function<HttpAnswer()>& make);

    asio::thread_pool pool_;
    const int maxJobs_;
    int jobs_ = 0; // I/O thread only
};

} // namespace kelvarin::http
