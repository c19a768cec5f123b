/*
 * Checks the reading of HTTP requests from raw bytes and the writing of answers to raw bytes,
 * without a socket. The request tests go through readInPieces, which feeds a RequestReader in
 * chunks of a chosen size and copies its final condition into an Outcome. Running the same request
 * with several sizes shows that the result does not depend on how the bytes arrive. The remaining
 * tests compare the output of appendAnswer byte for byte and check the date text. A last test
 * feeds random mixtures of request fragments under small limits.
 */
#include "io/HttpWire.h"

#include <QRandomGenerator>
#include <QTest>

using namespace kelvarin;
using namespace kelvarin::wire;

namespace {

// The last three members are filled in only for a Complete request. With any other state
// callsHandler and head stay false and info stays empty, so false alone does not show that a
// request was read.
struct Outcome {
    ReadState state = ReadState::NeedMore;
    int status = 0;
    bool callsHandler = false;
    bool head = false;
    HttpRequestInfo info;
};

// Feeds the bytes in pieces of at most `piece` bytes, keeping what the reader did not use
// for the next round, as the connection does with its read buffer.
Outcome readInPieces(const QByteArray& bytes, qsizetype piece, const HttpLimits& limits = {},
                     bool endAfter = false) {
    RequestReader reader(limits);
    QByteArray pending;
    // The loop also ends as soon as the reader is Complete or Failed, and the remaining bytes are
    // then not fed. With empty input feed() is not called at all. The last piece may be shorter: 8
    // bytes in pieces of 3 go in as 3, 3 and 2.
    for (qsizetype at = 0; at < bytes.size() && reader.state() == ReadState::NeedMore;) {
        pending += bytes.mid(at, piece);
        at += piece;
        // feed() returns how many bytes it used. The rest stays at the front of pending and is
        // offered again together with the next piece. The view points into pending, so it must not
        // be used after the remove() below.
        const std::size_t used = reader.feed(std::string_view(pending.constData(), pending.size()));
        pending.remove(0, static_cast<qsizetype>(used));
    }
    // Tells the reader that no more bytes will come. This has to happen before the Outcome is
    // built, because it can turn a request that is still waiting into a failed one.
    if (endAfter)
        reader.feedEnd();
    Outcome outcome{reader.state(), reader.failureStatus(), false, false, {}};
    if (outcome.state == ReadState::Complete) {
        outcome.callsHandler = reader.callsHandler();
        outcome.head = reader.isHead();
        outcome.info = reader.info();
    }
    return outcome;
}

} // namespace

class TestHttpWire : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameResultForEverySplit();
    void failures_data();
    void failures();
    void endOfInput();
    void firstContentTypeDecides_data();
    void firstContentTypeDecides();
    void answerBytes_data();
    void answerBytes();
    void dates();
    void survivesMangledRequests();
};

// A form-encoded POST with a query, read in every piece size from one byte to the whole.
void TestHttpWire::sameResultForEverySplit() {
    const QByteArray request = "POST /dir/x%20y?b=2&c HTTP/1.0\r\n"
                               "Host: h\r\n"
                               "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                               "Content-Length: 9\r\n\r\n"
                               "a=1+2%21&";
    // The last round, with piece equal to the size, hands over the whole request in one call.
    for (qsizetype piece = 1; piece <= request.size(); ++piece) {
        const Outcome outcome = readInPieces(request, piece);
        QCOMPARE(outcome.state, ReadState::Complete);
        QVERIFY(outcome.callsHandler);
        QVERIFY(!outcome.head);
        QCOMPARE(outcome.info.method, QStringLiteral("POST"));
        QCOMPARE(outcome.info.version, QStringLiteral("HTTP/1.0"));
        // The path keeps its escapes; only the entries in params are decoded.
        QCOMPARE(outcome.info.path, QStringLiteral("/dir/x%20y"));
        QCOMPARE(outcome.info.query, QStringLiteral("b=2&c"));
        // The nine-byte body ends with & and joining it to the query adds another, which is where
        // the empty second entry in params comes from. The charset after the content type does not
        // stop the body from counting as a form.
        QCOMPARE(outcome.info.rawParams, QStringLiteral("a=1+2%21&&b=2&c"));
        QCOMPARE(outcome.info.params, (QStringList{"a=1 2!", "", "b=2", "c"}));
    }
}

void TestHttpWire::failures_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // With 9000 filler bytes, a single field is enough to exceed the default head limit.
    const QByteArray bigField = "X-Big: " + QByteArray(9000, 'a') + "\r\n";
    QTest::newRow("head over the limit") << "GET / HTTP/1.1\r\n" + bigField + "\r\n" << 431;
    QTest::newRow("request line over the limit")
        << "GET /?" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n"
        << 431;
    // No body follows, so the refusal rests on the declared length alone and does not wait for the
    // data.
    QTest::newRow("declared body over the limit")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n") << 413;
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "1\r\na\r\n0\r\n\r\n")
                             << 400;
    // The reader refuses identity as it does chunked, even on a GET without a body.
    QTest::newRow("identity transfer encoding")
        << QByteArray("GET / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n") << 400;
    QTest::newRow("garbage") << QByteArray("\x01\x02hello\r\n\r\n") << 400;
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << 400;
    QTest::newRow("HTTP/2 style version") << QByteArray("GET / HTTP/20\r\n\r\n") << 400;
    QTest::newRow("field without colon") << QByteArray("GET / HTTP/1.1\r\nNoColon\r\n\r\n") << 400;
    QTest::newRow("bad content length")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n") << 400;
    QTest::newRow("a response") << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << 400;
}

void TestHttpWire::failures() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    // The casts give the list one element type, qsizetype, to match request.size(); a braced list
    // of mixed types would not compile here.
    for (qsizetype piece : {qsizetype(1), qsizetype(7), request.size()}) {
        const Outcome outcome = readInPieces(request, piece);
        QCOMPARE(outcome.state, ReadState::Failed);
        QCOMPARE(outcome.status, status);
    }
}

void TestHttpWire::endOfInput() {
    QCOMPARE(readInPieces("", 1, {}, true).status, 0); // nothing sent: nothing to answer
    // This is a valid beginning that more bytes could complete. The end of input is what makes it
    // a failure with status 400.
    const Outcome cut = readInPieces("GET / HT", 4, {}, true);
    QCOMPARE(cut.state, ReadState::Failed);
    QCOMPARE(cut.status, 400);
    // Two of the five declared body bytes arrive before the end.
    const Outcome shortBody =
        readInPieces("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", 100, {}, true);
    QCOMPARE(shortBody.status, 400);
    QCOMPARE(readInPieces("PUT /?GetWeight HTTP/1.1\r\n\r\n", 3).callsHandler, false);
    // The method name is compared without regard to letter case.
    QCOMPARE(readInPieces("hEaD / HTTP/1.1\r\n\r\n", 3).head, true);
}

// Both rows send the same body and query and differ only in the order of the two fields. When the
// form type comes first, a=1 joins the parameters; when text/plain comes first, only the query
// counts.
void TestHttpWire::firstContentTypeDecides_data() {
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QStringList>("params");
    const QByteArray form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const QByteArray text = "Content-Type: text/plain\r\n";
    QTest::newRow("form, then text") << form + text << QStringList{"a=1", "q"};
    QTest::newRow("text, then form") << text + form << QStringList{"q"};
}

void TestHttpWire::firstContentTypeDecides() {
    QFETCH(QByteArray, fields);
    QFETCH(QStringList, params);
    // Each field line in fields brings its own line end, so they can be put together in either
    // order. The length 3 is that of a=1.
    const QByteArray request = "POST /?q HTTP/1.1\r\n" + fields + "Content-Length: 3\r\n\r\na=1";
    const Outcome outcome = readInPieces(request, request.size());
    QCOMPARE(outcome.state, ReadState::Complete);
    QCOMPARE(outcome.info.params, params);
}

void TestHttpWire::answerBytes_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("head");
    QTest::addColumn<QByteArray>("bytes");
    // The D is the date text that answerBytes() passes in, which keeps the expected bytes
    // independent of the clock.
    const QByteArray tail = "Date: D\r\nServer: Simple HTTP Server 0.1\r\n\r\n";
    const QByteArray type = "Content-Type: text/html; charset=ISO-8859-1\r\n";
    QTest::newRow("text") << 200 << "12,5" << false
                          << "HTTP/1.1 200 OK\r\nConnection: close\r\n" + type +
                                 "Content-Length: 4\r\n" + tail + "12,5";
    // An empty text leaves out the Content-Type line but still states a length of 0.
    QTest::newRow("empty") << 200 << "" << false
                           << "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n" +
                                  tail;
    // A head answer states the length the text would have, 7 for Success, and ends after the blank
    // line.
    QTest::newRow("head keeps the length")
        << 200 << "Success" << true
        << "HTTP/1.1 200 OK\r\nConnection: close\r\n" + type + "Content-Length: 7\r\n" + tail;
    // Characters outside Latin-1 become one question mark each, even the emoji, which takes two
    // QChars. The QString thus has 6 units but the body 5 bytes, so the length must be that of the
    // converted text.
    QTest::newRow("Latin-1 and beyond")
        << 500 << QString::fromUtf8("é Ж 😀") << false
        << "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n" + type +
               "Content-Length: 5\r\n" + tail + "\xE9 ? ?";
    QTest::newRow("431") << 431 << "" << false
                         << "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: "
                            "close\r\nContent-Length: 0\r\n" +
                                tail;
    QTest::newRow("413") << 413 << "" << false
                         << "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\n"
                            "Content-Length: 0\r\n" +
                                tail;
}

void TestHttpWire::answerBytes() {
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(bool, head);
    QFETCH(QByteArray, bytes);
    std::string out;
    appendAnswer(out, HttpAnswer{status, text}, head, "D");
    QCOMPARE(QByteArray::fromStdString(out), bytes);
}

void TestHttpWire::dates() {
    QCOMPARE(QString::fromStdString(httpDate(784111777)),
             QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT"));
    // The year 2000 is divisible by 400 and so has a 29 February, unlike other years that end a
    // century.
    QCOMPARE(QString::fromStdString(httpDate(951782400)),
             QStringLiteral("Tue, 29 Feb 2000 00:00:00 GMT"));
    // The current time is not known in advance, so only the shape is checked: the form shown above
    // has 29 characters.
    DateCache cache;
    const std::string first(cache.now());
    QCOMPARE(first.size(), std::size_t(29));
    QVERIFY(first.ends_with(" GMT"));
}

// Requests cut, spliced and sprinkled with stray bytes: the reader ends in a definite state
// with a known status, whatever the pieces.
void TestHttpWire::survivesMangledRequests() {
    const QList<QByteArray> parts = {"GET ",
                                     "POST ",
                                     "get ",
                                     "/?a=1&b",
                                     "%zz",
                                     "%4",
                                     " HTTP/1.1",
                                     " HTTP/1.0",
                                     "\r\n",
                                     "\r\n\r\n",
                                     "Content-Length: 3",
                                     "Content-Length: 99999999",
                                     "Transfer-Encoding: chunked",
                                     "Content-Type: application/x-www-form-urlencoded",
                                     ": ",
                                     "abc",
                                     "\x00",
                                     "\xff\xfe",
                                     " ",
                                     "\t",
                                     "Host",
                                     "\n"};
    // Low limits let the short random requests reach the size refusals. A declared length of 3
    // fits within 64, while 99999999 does not.
    HttpLimits limits;
    limits.maxHeadBytes = 256;
    limits.maxBodyBytes = 64;
    // The fixed seed lets the same build repeat its sequence of requests, so a failing round can
    // be reproduced.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 5000; ++round) {
        QByteArray request;
        const int count = random.bounded(1, 24);
        for (int i = 0; i < count; ++i)
            request += parts[random.bounded(parts.size())];
        // Pieces are 1 to 39 bytes long, and about half of the rounds also signal the end of
        // input.
        const Outcome outcome =
            readInPieces(request, random.bounded(1, 40), limits, random.bounded(2) == 1);
        // Status 0 is allowed because input can end with nothing to answer. A request still in
        // NeedMore passes without a check. The message is in hex since the bytes may not be
        // printable.
        if (outcome.state == ReadState::Failed)
            QVERIFY2(QList<int>({0, 400, 413, 431}).contains(outcome.status), request.toHex());
        if (outcome.state == ReadState::Complete)
            QVERIFY(outcome.info.version.startsWith("HTTP/"));
    }
}

QTEST_APPLESS_MAIN(TestHttpWire)
#include "tst_httpwire.moc"
