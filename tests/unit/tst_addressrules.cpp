// Who may write: the AllowWrite list and the body of a JSON write (the token's comparison
// and its masking in debug lines: tst_secret).

#include "core/AddressRules.h"
#include "core/JsonBody.h"
#include "station/WriteAccess.h"

#include <QtTest>

using namespace kelvarin;

// Each _data method fills a table, and Qt Test runs the method of the same name once per row. The
// address rows pair a list with a client; the body rows pair raw bytes with the value expected,
// where an empty string stands for a refusal.
class AddressRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void matches_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("one address") << "127.0.0.1"
                                     << "127.0.0.1" << true;
        QTest::newRow("another") << "127.0.0.1"
                                 << "127.0.0.2" << false;
        QTest::newRow("prefix in") << "192.168.5.0/24"
                                   << "192.168.5.77" << true;
        QTest::newRow("prefix out") << "192.168.5.0/24"
                                    << "192.168.6.1" << false;
        // A prefix need not end at a byte: /9 fixes the 10 and the top bit of the second byte, so
        // 10.0 to 10.127 are inside and 10.128 is the first one out.
        QTest::newRow("odd prefix") << "10.0.0.0/9"
                                    << "10.127.0.1" << true;
        QTest::newRow("odd prefix out") << "10.0.0.0/9"
                                        << "10.128.0.1" << false;
        // Semicolons, commas and blanks separate entries, alone or mixed.
        QTest::newRow("list, blanks") << "10.0.0.1; 127.0.0.1 ,::1"
                                      << "::1" << true;
        // Compares the first byte, fd, and nothing after it; the fe80 address of the next row
        // differs there.
        QTest::newRow("v6 prefix") << "fd00::/8"
                                   << "fd12:3456::1" << true;
        QTest::newRow("v6 prefix out") << "fd00::/8"
                                       << "fe80::1" << false;
        // An IPv4 client may show up in its IPv6-mapped form; it is compared as the IPv4 address
        // it carries. The next row has the mapped form in the list instead.
        QTest::newRow("mapped v4") << "192.168.5.0/24"
                                   << "::ffff:192.168.5.9" << true;
        QTest::newRow("mapped in list") << "::ffff:127.0.0.1"
                                        << "127.0.0.1" << true;
        // Even a prefix of length 0 stays within its own family: it admits any IPv4 client but no
        // IPv6 one.
        QTest::newRow("v4 rule, v6 client") << "0.0.0.0/0"
                                            << "::1" << false;
        QTest::newRow("any v4") << "0.0.0.0/0"
                                << "8.8.8.8" << true;
        // Entries that cannot be read admit nobody; they do not open the list to everyone.
        QTest::newRow("bad entries only") << "localhost 10.0.0.0/33"
                                          << "127.0.0.1" << false;
        QTest::newRow("garbage client") << "0.0.0.0/0"
                                        << "nonsense" << false;
    }
    void matches() {
        QFETCH(QString, list);
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        const AddressRules rules(list);
        // Holds for the row with bad entries only as well: a list with nothing usable in it still
        // counts as given.
        QVERIFY(!rules.empty());
        QCOMPARE(rules.matches(address), allowed);
    }

    void badEntriesAreReported() {
        const AddressRules rules(u"localhost, 10.0.0.0/33, 10.0.0.0/x, 10.0.0.1");
        QCOMPARE(rules.badEntries(), QStringList({"localhost", "10.0.0.0/33", "10.0.0.0/x"}));
        QVERIFY(AddressRules(u" ").empty());
    }

    void lightsBody_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("state"); // empty: an error
        QTest::newRow("good") << QByteArray(R"({"state":"0101"})") << "0101";
        QTest::newRow("extra members") << QByteArray(R"({"x":1,"state":"1111"})") << "1111";
        QTest::newRow("not JSON") << QByteArray("state=0101") << "";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("array") << QByteArray(R"(["0101"])") << "";
        // Member names are compared with their case, so "State" does not stand in for "state".
        QTest::newRow("no state") << QByteArray(R"({"State":"0101"})") << "";
        QTest::newRow("number") << QByteArray(R"({"state":101})") << "";
        // The state is four characters, each 0 or 1; this row is one short, and the next has a 2.
        QTest::newRow("short") << QByteArray(R"({"state":"010"})") << "";
        QTest::newRow("other digit") << QByteArray(R"({"state":"0102"})") << "";
        QTest::newRow("empty state") << QByteArray(R"({"state":""})") << "";
    }
    void lightsBody() {
        QFETCH(QByteArray, body);
        QFETCH(QString, state);
        const LightsBody parsed = parseLightsBody(body);
        QCOMPARE(parsed.state, state);
        // Exactly one of the two is filled: a refused body has an error and an empty state, an
        // accepted one a state and no error.
        QCOMPARE(parsed.error.isEmpty(), !state.isEmpty());
    }

    // PUT /api/sequence: {"mode": "auto" | "off"} and nothing else.
    void sequenceBody_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("mode"); // empty: refused
        QTest::newRow("auto") << QByteArray(R"({"mode":"auto"})") << "auto";
        QTest::newRow("off") << QByteArray(R"({"mode":"off"})") << "off";
        QTest::newRow("another word") << QByteArray(R"({"mode":"on"})") << "";
        QTest::newRow("not a string") << QByteArray(R"({"mode":true})") << "";
        QTest::newRow("missing") << QByteArray("{}") << "";
        QTest::newRow("an unknown member") << QByteArray(R"({"mode":"off","phase":"idle"})") << "";
        // Refused although both values are valid words, so neither the first nor the last silently
        // wins.
        QTest::newRow("given twice") << QByteArray(R"({"mode":"off","mode":"auto"})") << "";
        QTest::newRow("not an object") << QByteArray(R"(["auto"])") << "";
    }
    void sequenceBody() {
        QFETCH(QByteArray, body);
        QFETCH(QString, mode);
        const SequenceBody parsed = parseSequenceBody(body);
        QCOMPARE(parsed.error.isEmpty(), !mode.isEmpty());
        // The automatic flag is checked for accepted bodies only; a refused one makes no promise
        // about it.
        if (!mode.isEmpty())
            QCOMPARE(parsed.automatic, mode == u"auto");
    }
};

QTEST_APPLESS_MAIN(AddressRulesTest)
#include "tst_addressrules.moc"
