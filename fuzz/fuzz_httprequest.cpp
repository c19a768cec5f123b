// A whole request through the server's byte level, as a connection runs it: the raw bytes
// read as a request, the keys answered on a light state, the answer written as bytes.
// The bytes are read once in one piece and once in small pieces; both must agree.

#include "FuzzCheck.h"
#include "core/HttpKeys.h"
#include "core/TrafficLights.h"
#include "io/HttpWire.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace kelvarin;
using namespace kelvarin::wire;

namespace {

struct Reading {
    ReadState state = ReadState::NeedMore;
    int status = 0;
    bool callsHandler = false;
    bool head = false;
    HttpRequestInfo info;
};

// Feeds pieces of at most `piece` bytes, keeping what the reader did not use for the next
// round, then ends the input as a client that closes its side.
Reading read(std::string_view bytes, std::size_t piece) {
    RequestReader reader(HttpLimits{});
    std::string pending;
    for (std::size_t at = 0; at < bytes.size() && reader.state() == ReadState::NeedMore;) {
        pending.append(bytes.substr(at, piece));
        at += piece;
        pending.erase(0, reader.feed(pending));
    }
    if (reader.state() == ReadState::NeedMore)
        reader.feedEnd();
    Reading r{reader.state(), reader.failureStatus(), false, false, {}};
    FUZZ_CHECK(r.state != ReadState::NeedMore);
    if (r.state == ReadState::Complete) {
        r.callsHandler = reader.callsHandler();
        r.head = reader.isHead();
        r.info = reader.info();
    }
    return r;
}

std::string_view nextLine(std::string_view& rest) {
    const std::size_t end = rest.find("\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    return line;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Status line, then Connection, Content-Type (only with a body), Content-Length, Date and
// Server in this order, a blank line, and a body as long as Content-Length says (none for
// HEAD).
void checkAnswer(std::string_view bytes, bool head, int status) {
    std::string_view rest = bytes;
    const std::string_view statusLine = nextLine(rest);
    FUZZ_CHECK(startsWith(statusLine, "HTTP/1.1 " + std::to_string(status) + " "));
    FUZZ_CHECK(nextLine(rest) == "Connection: close");
    std::string_view field = nextLine(rest);
    const bool typed = field == "Content-Type: text/html; charset=ISO-8859-1";
    if (typed)
        field = nextLine(rest);
    FUZZ_CHECK(startsWith(field, "Content-Length: "));
    const std::string length(field.substr(16));
    FUZZ_CHECK(!length.empty() && length.find_first_not_of("0123456789") == std::string::npos);
    const std::size_t declared = std::stoul(length);
    FUZZ_CHECK(typed == (declared > 0));
    FUZZ_CHECK(startsWith(nextLine(rest), "Date: "));
    FUZZ_CHECK(nextLine(rest) == "Server: Simple HTTP Server 0.1");
    FUZZ_CHECK(nextLine(rest).empty());
    FUZZ_CHECK(rest.size() == (head ? 0 : declared));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Reading whole = read(bytes, bytes.size() + 1);
    const Reading pieces = read(bytes, 1 + size % 7);
    FUZZ_CHECK(whole.state == pieces.state && whole.status == pieces.status);
    FUZZ_CHECK(whole.info.method == pieces.info.method && whole.info.path == pieces.info.path &&
               whole.info.query == pieces.info.query && whole.info.params == pieces.info.params);

    if (whole.state == ReadState::Failed) {
        FUZZ_CHECK(whole.status == 400 || whole.status == 413 || whole.status == 431 ||
                   (whole.status == 0 && size == 0));
        if (whole.status == 0)
            return 0; // nothing was sent: nothing to answer
    }

    HttpAnswer answer;
    if (whole.state == ReadState::Failed) {
        answer.status = whole.status;
    } else if (whole.callsHandler) {
        TrafficLightState state;
        const HttpKeyActions actions{
            [] {
                return KeyAnswer{200, QStringLiteral("655,35")};
            },
            [&state] { return state.toStateString(); },
            [&state](QStringView value) {
                return state.setFromStateString(value) ? KeyAnswer{200, QStringLiteral("Success")}
                                                       : KeyAnswer{400, QStringLiteral("Invalid")};
            },
        };
        const KeyAnswer keys = answerHttpKeys(whole.info.params, actions);
        answer = {keys.status, keys.text};
    }
    std::string out;
    appendAnswer(out, answer, whole.head, httpDate(784111777));
    checkAnswer(out, whole.head, answer.status);
    return 0;
}
