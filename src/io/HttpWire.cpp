/*
 * Turns received bytes into an HttpRequestInfo and an HttpAnswer into bytes to send, with
 * Boost.Beast's parser doing the reading. RequestReader drives a nested Parser whose callbacks
 * copy out the method, target, chosen fields and body; feed() and feedEnd() turn the parser's
 * error code into a ReadState. That state leaves NeedMore once and then stays, and info(), path(),
 * callsHandler() and isHead() count on Complete. Answers are built front to back: status line,
 * content fields, then appendTail(), whose blank line ends the head, and last the body.
 */
#include "io/HttpWire.h"

#include "core/Ascii.h"
#include "core/HttpParameters.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>

namespace kelvarin::wire {

namespace http = boost::beast::http;
using boost::beast::error_code;

namespace {

// "application/x-www-form-urlencoded", with any parameters such as a charset after ";".
bool isFormContentType(std::string_view value) {
    // For "Application/X-WWW-Form-Urlencoded ; charset=UTF-8" the cut leaves a trailing blank,
    // which the first loop strips before the comparison. Without a ";" find() gives npos and the
    // whole value stays.
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return asciiEqualsNoCase(value, "application/x-www-form-urlencoded");
}

// A field sent more than once keeps all its values, as one list.
void keepField(std::optional<std::string>& slot, boost::beast::string_view value) {
    if (slot) {
        slot->append(", ");
        slot->append(value.data(), value.size());
    } else {
        slot.emplace(value.data(), value.size());
    }
}

// Keeps a field that was not sent (nullopt) apart from one sent with an empty value (an empty
// array).
std::optional<QByteArray> bytesOf(const std::optional<std::string>& field) {
    if (!field)
        return std::nullopt;
    return QByteArray::fromStdString(*field);
}

// Maps each byte to the character of the same number, so no input fails to convert and no byte is
// lost; the two UTF-8 bytes of "é" become two characters.
QString latin1(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

// Keeps only what the command handler needs, and refuses any Transfer-Encoding: requests
// carry their body with a Content-Length or not at all.
class RequestReader::Parser : public http::basic_parser<true> {
public:
    std::string method;
    std::string target;
    // Ten times the major number plus the minor, as Beast reports it: 11 is HTTP/1.1, 10 is
    // HTTP/1.0.
    int version = 11;
    std::string body;
    bool formBody = false;
    // A flag of its own because the first Content-Type may be empty, which contentType alone could
    // not tell from none sent.
    bool contentTypeSeen = false;
    std::string contentType;
    std::optional<std::string> authorization;
    std::optional<std::string> lastEventId;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> fetchSite;
    bool fetchMetadata = false;
    std::optional<std::string> userAgent;
    std::optional<std::string> referer;
    bool upgradeInsecure = false;
    std::optional<std::string> purpose;

private:
    void on_request_impl(http::verb, boost::beast::string_view methodText,
                         boost::beast::string_view targetText, int versionNumber,
                         error_code&) override {
        // The views point into the bytes given to feed(), which the caller discards afterwards, so
        // they must be copied here.
        method.assign(methodText.data(), methodText.size());
        target.assign(targetText.data(), targetText.size());
        version = versionNumber;
    }
    // The base class demands this override; a request parser has no status line to report.
    void on_response_impl(int, boost::beast::string_view, int, error_code& ec) override {
        ec = http::error::bad_method;
    }
    void on_field_impl(http::field name, boost::beast::string_view nameText,
                       boost::beast::string_view value, error_code& ec) override {
        if (name == http::field::transfer_encoding) {
            // Setting the error stops the parse, and feed() turns it into a 400.
            ec = http::error::bad_transfer_encoding;
        } else if (name == http::field::content_type && !contentTypeSeen) {
            contentTypeSeen = true;
            contentType.assign(value.data(), value.size());
            formBody = isFormContentType(contentType);
        } else if (name == http::field::authorization && !authorization) {
            authorization.emplace(value.data(), value.size());
        } else {
            // A second Content-Type or Authorization field also lands here, matches no name below
            // and is thereby ignored.
            browserField(std::string_view(nameText.data(), nameText.size()), value);
        }
    }
    void browserField(std::string_view name, boost::beast::string_view value) {
        if (asciiEqualsNoCase(name, "Host")) {
            keepField(host, value);
        } else if (asciiEqualsNoCase(name, "Origin")) {
            keepField(origin, value);
        } else if (asciiStartsWithNoCase(name, "Sec-Fetch-")) {
            // Any field with this prefix sets the flag, but only the value of Sec-Fetch-Site is
            // kept.
            fetchMetadata = true;
            if (asciiEqualsNoCase(name, "Sec-Fetch-Site"))
                keepField(fetchSite, value);
        } else if (asciiEqualsNoCase(name, "User-Agent")) {
            keepField(userAgent, value);
        } else if (asciiEqualsNoCase(name, "Referer")) {
            keepField(referer, value);
        } else if (asciiEqualsNoCase(name, "Upgrade-Insecure-Requests")) {
            upgradeInsecure = true;
        } else if (asciiEqualsNoCase(name, "Sec-Purpose") || asciiEqualsNoCase(name, "Purpose")) {
            // Both names share one slot: a client sending each with "prefetch" yields "prefetch,
            // prefetch".
            keepField(purpose, value);
        } else if (!lastEventId && asciiEqualsNoCase(name, "Last-Event-ID")) {
            lastEventId.emplace(value.data(), value.size());
        }
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
        // Beast checks a declared length against body_limit when the head ends, before this call,
        // so the client cannot make this reserve more than maxBodyBytes.
        if (length)
            body.reserve(static_cast<std::size_t>(*length));
    }
    std::size_t on_body_impl(boost::beast::string_view piece, error_code&) override {
        body.append(piece.data(), piece.size());
        // The returned count tells the parser how much was taken; here it is the whole piece.
        return piece.size();
    }
    // The chunk callbacks must exist for the base class. on_field_impl() already refuses
    // Transfer-Encoding, so they only repeat that refusal.
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code& ec) override {
        ec = http::error::bad_transfer_encoding;
    }
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view,
                                   error_code& ec) override {
        ec = http::error::bad_transfer_encoding;
        return 0;
    }
    void on_finish_impl(error_code&) override {}
};

RequestReader::RequestReader(const HttpLimits& limits) : parser_(std::make_unique<Parser>()) {
    // header_limit() takes 32 bits, so larger settings are capped; a bare cast would turn
    // 4294967296 into 0.
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(limits.maxHeadBytes, std::numeric_limits<std::uint32_t>::max())));
    parser_->body_limit(limits.maxBodyBytes);
    // Lets one put() go on from the head into the body. Without it put() would stop after the
    // head, and serveConnection() would wait for another read although the body might already be
    // in its buffer.
    parser_->eager(true);
}

RequestReader::~RequestReader() = default;

void RequestReader::fail(int status) {
    state_ = ReadState::Failed;
    failureStatus_ = status;
}

std::size_t RequestReader::feed(std::string_view bytes) {
    // Once Complete or Failed, further bytes are left unused.
    if (state_ != ReadState::NeedMore || bytes.empty())
        return 0;
    // Tells feedEnd() that the client sent something, so that a cut-off request is answered
    // instead of silently closed.
    started_ = true;
    error_code ec;
    const std::size_t used =
        parser_->put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
    // Beast reports an incomplete element as an error, though it is the normal case here: the
    // state stays NeedMore and the caller feeds the unused rest again with more bytes.
    if (ec == http::error::need_more)
        return used;
    if (ec == http::error::header_limit)
        fail(431);
    else if (ec == http::error::body_limit)
        fail(413);
    else if (ec)
        fail(400);
    else if (parser_->is_done())
        state_ = ReadState::Complete;
    // With no error and the message not done, as when 4 of 10 body bytes have come, the state is
    // still NeedMore.
    return used;
}

void RequestReader::feedEnd() {
    if (state_ != ReadState::NeedMore)
        return;
    // Status 0 makes serveConnection() close without writing an answer.
    if (!started_) {
        fail(0);
        return;
    }
    error_code ec;
    // Tells the parser that no more will come. A request with "Content-Length: 10" and only 4 body
    // bytes gives an error here and so a 400.
    parser_->put_eof(ec);
    if (ec || !parser_->is_done())
        fail(400);
    else
        state_ = ReadState::Complete;
}

bool RequestReader::callsHandler() const {
    return isClassicMethod(latin1(parser_->method));
}

bool RequestReader::isHead() const {
    return asciiEqualsNoCase(parser_->method, "HEAD");
}

HttpRequestInfo RequestReader::info() const {
    HttpRequestInfo info;
    info.method = latin1(parser_->method);
    // 11 splits into 1 and 1, giving "HTTP/1.1".
    info.version =
        QStringLiteral("HTTP/%1.%2").arg(parser_->version / 10).arg(parser_->version % 10);
    const std::string_view target = parser_->target;
    // Only the first "?" divides: "/a?b?c" gives path "/a" and query "b?c". "/a" and "/a?" both
    // give an empty query.
    const std::size_t question = target.find('?');
    info.path = latin1(target.substr(0, question));
    if (question != std::string_view::npos)
        info.query = latin1(target.substr(question + 1));
    // A body of another type, such as JSON, adds nothing to the parameters; it is still handed
    // over unchanged in info.body.
    info.rawParams =
        joinRawParams(parser_->formBody ? latin1(parser_->body) : QString(), info.query);
    info.params = parameterList(info.rawParams);
    info.body = QByteArray(parser_->body.data(), static_cast<qsizetype>(parser_->body.size()));
    info.contentType = QByteArray::fromStdString(parser_->contentType);
    if (parser_->authorization)
        info.authorization = QByteArray::fromStdString(*parser_->authorization);
    info.lastEventId = bytesOf(parser_->lastEventId);
    info.host = bytesOf(parser_->host);
    info.origin = bytesOf(parser_->origin);
    info.fetchSite = bytesOf(parser_->fetchSite);
    info.fetchMetadata = parser_->fetchMetadata;
    info.userAgent = bytesOf(parser_->userAgent);
    info.referer = bytesOf(parser_->referer);
    info.upgradeInsecure = parser_->upgradeInsecure;
    info.purpose = bytesOf(parser_->purpose);
    return info;
}

// The view points into the parser's target, so it must not outlive this reader.
std::string_view RequestReader::path() const {
    const std::string_view target = parser_->target;
    return target.substr(0, target.find('?'));
}

std::string_view reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        break;
    }
    // Other codes take Beast's wording, such as "Service Unavailable" for 503; a code it does not
    // list, such as 299, gives "Unknown".
    const auto known = http::int_to_status(static_cast<unsigned>(status));
    if (known == http::status::unknown)
        return "Unknown";
    return http::obsolete_reason(known);
}

namespace {

void appendNumber(std::string& out, std::size_t value) {
    // A 64-bit value has at most 20 digits, so to_chars() cannot run out of room and its error
    // code needs no look.
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

// One byte per character; a character outside ISO-8859-1 (a surrogate pair counting as
// one) becomes "?".
std::string latin1Lossy(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x100) {
            bytes.push_back(static_cast<char>(c));
        } else {
            bytes.push_back('?');
            // Skips the second half of a pair, so an emoji gives one "?". A lone high surrogate
            // also gives "?", and the character after it is kept.
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
        }
    }
    return bytes;
}

} // namespace

namespace {

void appendStatusLine(std::string& out, int status) {
    out.append("HTTP/1.1 ");
    appendNumber(out, static_cast<std::size_t>(status));
    out.push_back(' ');
    out.append(reasonPhrase(status));
    out.append("\r\nConnection: close\r\n");
}

// Must come last in the head: it writes the blank line after which everything counts as body.
void appendTail(std::string& out, const HttpAnswer& answer, std::string_view date) {
    out.append("Date: ");
    out.append(date);
    out.append("\r\nServer: Simple HTTP Server 0.1\r\n");
    for (const auto& [name, value] : answer.headers) {
        out.append(name.constData(), static_cast<std::size_t>(name.size()));
        out.append(": ");
        out.append(value.constData(), static_cast<std::size_t>(value.size()));
        out.append("\r\n");
    }
    out.append("\r\n");
}

} // namespace

void appendAnswer(std::string& out, const HttpAnswer& answer, bool head, std::string_view date) {
    // Keeps the status line at three digits: 0 or 1000 is sent as 500.
    const int status = answer.status >= 100 && answer.status <= 999 ? answer.status : 500;
    const bool typed = !answer.contentType.isEmpty();
    // Made even for HEAD, because Content-Length must give the size a GET would get. It counts
    // converted bytes, not QString units: "a" and an emoji are 3 units but 2 bytes.
    const std::string body = typed ? answer.body.toStdString() : latin1Lossy(answer.text);
    // The 200 is a guess at the head's size; a longer head only makes the string grow.
    out.reserve(out.size() + 200 + (head ? 0 : body.size()));
    appendStatusLine(out, status);
    if (typed) {
        out.append("Content-Type: ");
        out.append(answer.contentType.constData(),
                   static_cast<std::size_t>(answer.contentType.size()));
        out.append("\r\n");
    } else if (!body.empty()) {
        out.append("Content-Type: text/html; charset=ISO-8859-1\r\n");
    }
    out.append("Content-Length: ");
    appendNumber(out, body.size());
    out.append("\r\n");
    appendTail(out, answer, date);
    if (!head)
        out.append(body);
}

void appendEventStreamHead(std::string& out, const HttpAnswer& answer, std::string_view date) {
    // The status is 200 whatever answer.status holds; only the answer's extra headers are used.
    appendStatusLine(out, 200);
    out.append("Content-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\n");
    appendTail(out, answer, date);
}

std::string httpDate(std::time_t time) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm parts{};
#ifdef _WIN32
    // Windows takes the result first and the time second, the reverse of gmtime_r().
    gmtime_s(&parts, &time);
#else
    gmtime_r(&time, &parts);
#endif
    std::array<char, 64> text;
    // The names come from the tables above because strftime() would follow the locale. tm_year
    // counts from 1900, so 94 prints as 1994.
    const int n = std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                days[parts.tm_wday % 7], parts.tm_mday, months[parts.tm_mon % 12],
                                parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    // snprintf() returns a negative number on failure, which becomes an empty text here instead of
    // a huge length.
    return std::string(text.data(), static_cast<std::size_t>(std::max(n, 0)));
}

// The view points into text_, which a call in a later second rewrites, so use or copy it before
// calling again. There is no lock: calls must not overlap between threads.
std::string_view DateCache::now() {
    const std::time_t second = std::time(nullptr);
    // Compares for any difference, so a clock set back also renews the text.
    if (second != second_) {
        second_ = second;
        text_ = httpDate(second);
    }
    return text_;
}

} // namespace kelvarin::wire
