#pragma once

// The hand-over between the HTTP server's I/O thread and the thread that owns the server:
// requests the owner answers, the owner's answers on their way back, and the connection
// events the owner is told of. No thread ever waits for the other.

#include "io/HandOverQueue.h"
#include "io/HttpAsio.h"
#include "io/HttpServer.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvarin::http {

class HandOver {
public:
    HandOver(HttpServer& server, asio::io_context& ioc);
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Owning thread: the wake-ups go to the receiver's thread. Before the first request.
    void open(QObject* receiver) { queue_->open(receiver); }
    // Owning thread, from stop(): drops the work that never ran and the requests still
    // waiting for their answers (which destroys the coroutines waiting for them).
    void close();
    // Owning thread: whether a piece of handed-over work is running now.
    bool running() const { return queue_->running(); }
    // Owning thread: keeps the object alive until no handed-over work runs.
    void keepUntilIdle(std::shared_ptr<void> object) { queue_->keepUntilIdle(std::move(object)); }

    // I/O thread: the owner's read handler's answer, or none.
    std::optional<HttpAnswer> read(HttpRequestInfo& request);
    // I/O thread: tell the owner, a little later and in order.
    void connected();
    void disconnected();
    void readServed(HttpRequestInfo request);

    // I/O thread: hands the request to the owning thread and completes with its answer on
    // the I/O thread. The I/O thread goes on serving others meanwhile.
    template <class Token> auto command(HttpRequestInfo request, Token&& token) {
        return asio::async_initiate<Token, void(HttpAnswer)>(
            [this](auto handler, HttpRequestInfo request) {
                queue_->push(
                    [this, handler = std::move(handler), request = std::move(request)]() mutable {
                        const std::uint64_t id = nextWaiting_++;
                        waiting_.emplace(
                            id, std::make_unique<WaitingBy<decltype(handler)>>(std::move(handler)));
                        // stop() closes the queue before it frees the state: once closed,
                        // nobody waits any more.
                        HttpReply reply([this, queue = queue_, id](HttpAnswer answer) {
                            if (!queue->isClosed())
                                answer_(id, std::move(answer));
                        });
                        runCommand(request, reply);
                    });
            },
            token, std::move(request));
    }

private:
    // A connection's coroutine waiting on the I/O thread for its command's answer.
    struct Waiting {
        virtual ~Waiting() = default;
        virtual void resume(HttpAnswer answer) = 0;
    };
    template <class Handler> struct WaitingBy final : Waiting {
        explicit WaitingBy(Handler&& h) : handler(std::move(h)) {}
        void resume(HttpAnswer answer) override { std::move(handler)(std::move(answer)); }
        Handler handler;
    };
    struct Answered {
        std::unique_ptr<Waiting> waiting;
        HttpAnswer answer;
    };

    void runCommand(const HttpRequestInfo& request, const HttpReply& reply);
    void answer_(std::uint64_t id, HttpAnswer answer);
    void sendAnswers();
    template <class Work> void pushEvent(Work&& work);

    HttpServer& server_;
    asio::io_context& ioc_;
    std::shared_ptr<HandOverQueue> queue_ = std::make_shared<HandOverQueue>();
    // Connection events ride along with the next command's wake-up of the owning thread;
    // when none comes, this timer wakes it a little later.
    asio::steady_timer announceTimer_;
    bool announceArmed_ = false; // I/O thread only
    // The commands handed to the owning thread and not answered yet, by number (owning
    // thread only). Each holds its connection's coroutine.
    std::unordered_map<std::uint64_t, std::unique_ptr<Waiting>> waiting_;
    std::uint64_t nextWaiting_ = 0;
    // Answers made on the owning thread, sent back to the I/O thread together: one
    // wake-up of the I/O thread for all the answers of one round of hand-overs.
    std::vector<Answered> answered_; // owning thread only
};

} // namespace kelvarin::http
