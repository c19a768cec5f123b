#include "io/HandOver.h"

#include "core/StationError.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <exception>

namespace kelvarin::http {

namespace {

void runEvent(const std::function<void()>& event) {
    try {
        if (event)
            event();
    } catch (...) {
        // A connection event has nothing to answer; its failure must not reach the
        // event loop.
    }
}

} // namespace

HandOver::HandOver(HttpServer& server, asio::io_context& ioc)
    : server_(server), ioc_(ioc), announceTimer_(ioc) {}

void HandOver::close() {
    queue_->close();
    waiting_.clear();
}

std::optional<HttpAnswer> HandOver::read(HttpRequestInfo& request) {
    try {
        if (server_.onRead)
            return server_.onRead(request);
    } catch (...) {
        request.routed.reset();
        // The owning thread answers it instead, with the error if there is one.
    }
    return std::nullopt;
}

void HandOver::runCommand(const HttpRequestInfo& request, const HttpReply& reply) {
    try {
        if (server_.onCommandGet)
            server_.onCommandGet(request, reply);
        else
            reply({});
    } catch (const StationError& error) {
        reply({500, error.text()});
    } catch (const std::exception& error) {
        reply({500, QString::fromLocal8Bit(error.what())});
    } catch (...) {
        reply({500, QStringLiteral("Unknown error")});
    }
}

// Owning thread: sends a command's answer back to its connection. Answers made while the
// hand-overs run go back together once they are done; a later one goes at once.
void HandOver::answer_(std::uint64_t id, HttpAnswer answer) {
    const auto found = waiting_.find(id);
    if (found == waiting_.end())
        return;
    const bool first = answered_.empty();
    answered_.push_back({std::move(found->second), std::move(answer)});
    waiting_.erase(found);
    if (!first)
        return;
    if (queue_->running())
        queue_->push([this] { sendAnswers(); });
    else
        sendAnswers();
}

// Owning thread: hands the answers collected so far to the I/O thread in one go.
void HandOver::sendAnswers() {
    asio::post(ioc_, [batch = std::move(answered_)]() mutable {
        for (Answered& answered : batch)
            answered.waiting->resume(std::move(answered.answer));
    });
    answered_.clear();
}

// Queues a connection event for the owning thread without waking it at once: the panel
// text it sets can wait a few milliseconds, and a busy server saves a wake-up per event.
template <class Work> void HandOver::pushEvent(Work&& work) {
    if (!queue_->pushQuietly(std::forward<Work>(work)) || announceArmed_)
        return;
    announceArmed_ = true;
    announceTimer_.expires_after(std::chrono::milliseconds(10));
    announceTimer_.async_wait([this](const error_code&) {
        announceArmed_ = false;
        queue_->announce();
    });
}

void HandOver::connected() {
    pushEvent([server = &server_] { runEvent(server->onConnect); });
}

void HandOver::disconnected() {
    pushEvent([server = &server_] { runEvent(server->onDisconnect); });
}

void HandOver::readServed(HttpRequestInfo request) {
    pushEvent([server = &server_, request = std::move(request)] {
        runEvent([server, &request] {
            if (server->onReadServed)
                server->onReadServed(request);
        });
    });
}

} // namespace kelvarin::http
