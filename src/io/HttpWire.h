#pragma once

// The byte level of the HTTP server, free of sockets and threads: reading one request from
// bytes as they arrive, and writing one answer as bytes.

#include "io/HttpServer.h"

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace kelvarin::wire {

enum class ReadState { NeedMore, Complete, Failed };

// Reads one request. Feed it the bytes received so far; it takes what it can parse and
// says how much, and the caller keeps the rest to feed again with the next bytes.
class RequestReader {
public:
    explicit RequestReader(const HttpLimits& limits);
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Returns how many bytes were used; 0 when the parser needs more bytes before it can
    // use any of these.
    std::size_t feed(std::string_view bytes);
    // The client closed its sending side.
    void feedEnd();

    ReadState state() const { return state_; }
    // After Failed: the status to answer with (400, 413 or 431), or 0 when the client went
    // away before sending a byte and nothing is to be answered.
    int failureStatus() const { return failureStatus_; }
    // After Complete: GET, HEAD and POST (in any letter case) go to the command handler;
    // every other method gets an empty 200 answer.
    bool callsHandler() const;
    bool isHead() const;
    // After Complete: the target before its first "?".
    std::string_view path() const;
    // After Complete: the request as the command handler sees it. The body is taken as
    // parameters when the request's first Content-Type field is
    // "application/x-www-form-urlencoded" (in any letter case, parameters such as a charset
    // after ";" aside); every later Content-Type field is ignored.
    HttpRequestInfo info() const;

private:
    class Parser;
    std::unique_ptr<Parser> parser_;
    ReadState state_ = ReadState::NeedMore;
    int failureStatus_ = 0;
    bool started_ = false;

    void fail(int status);
};

// The paths of the JSON interface, the page and the metrics, where every method reaches the
// handler (which answers 405 where it must); everywhere else methods other than GET, HEAD and
// POST get the classic empty 200.
bool takesEveryMethod(std::string_view path);

std::string_view reasonPhrase(int status);

// Appends the whole answer: status line, headers, and the text as ISO-8859-1 (characters
// outside it become "?") unless it answers a HEAD request.
void appendAnswer(std::string& out, const HttpAnswer& answer, bool head, std::string_view date);

// The head of an answer that goes on as Server-Sent Events: no length, the stream ends
// when the connection closes.
void appendEventStreamHead(std::string& out, const HttpAnswer& answer, std::string_view date);

// An IMF-fixdate such as "Sun, 06 Nov 1994 08:49:37 GMT", independent of the locale.
std::string httpDate(std::time_t time);

// The Date header's text, made once per second.
class DateCache {
public:
    std::string_view now();

private:
    std::time_t second_ = -1;
    std::string text_;
};

} // namespace kelvarin::wire
