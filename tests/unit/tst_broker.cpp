// The broker layer's own rules: the [Mqtt] settings, light commands parsed strictly and
// their signatures checked, the status throttle, and the journal feed's cursor (with a publisher
// that stands in for the broker).

#include "broker/BrokerSettings.h"
#include "broker/CommandSignature.h"
#include "broker/JournalFeed.h"
#include "broker/LightsCommand.h"
#include "broker/StatusThrottle.h"
#include "support/Journals.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;
using namespace kelvarin::test;
using namespace std::chrono_literals;

namespace {

using Values = QMap<QString, QString>;

constexpr char Key[] = "0123456789abcdef";
// HMAC-SHA-256 of the documented example, as `openssl dgst -sha256 -hmac` gives it.
constexpr char DocumentedMac[] = "a6a98035b980f4368d2b7cb457a487d994f2efe9addfd5e91938d75398660fa3";

SettingLookup lookupIn(const Values& values) {
    return [values](QStringView section, QStringView key) -> std::optional<QString> {
        const QString name = section.toString() + u'/' + key.toString();
        if (!values.contains(name))
            return std::nullopt;
        return values.value(name);
    };
}

} // namespace

class BrokerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settings_data() {
        QTest::addColumn<Values>("values");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("prefix");
        using M = Values;
        const M on{{"Mqtt/Enabled", "1"}, {"Mqtt/Host", "broker.local"}};
        QTest::newRow("absent: off") << M{} << false << ""
                                     << "kelvarin/default/scale7/";
        QTest::newRow("on, defaults") << on << true << ""
                                      << "kelvarin/default/scale7/";
        M named = on;
        named.insert(
            {{"Mqtt/Site", "north"}, {"Mqtt/Station", "b2"}, {"Mqtt/TopicRoot", "acme/w"}});
        QTest::newRow("named") << named << true << ""
                               << "acme/w/north/b2/";
        QTest::newRow("no host") << M{{"Mqtt/Enabled", "1"}} << false << "[Mqtt] Host is needed"
                                 << "kelvarin/default/scale7/";
        M bad = on;
        bad.insert("Mqtt/Port", "70000");
        QTest::newRow("port out of range")
            << bad << false << "[Mqtt] Port must be a number from 1 to 65535"
            << "kelvarin/default/scale7/";
        bad = on;
        bad.insert("Mqtt/Enabled", "yes");
        QTest::newRow("flag not 0/1") << bad << false << "[Mqtt] Enabled must be 0 or 1"
                                      << "kelvarin/default/scale7/";
        bad = on;
        bad.insert("Mqtt/Station", "a/+");
        QTest::newRow("wildcard in a level")
            << bad << false << "[Mqtt] Station must be one topic level: not empty, no / + #"
            << "kelvarin/default/a/+/";
        bad = on;
        bad.insert("Mqtt/Tls", "1");
        QTest::newRow("TLS without CA") << bad << false << "[Mqtt] CaFile is needed with Tls=1"
                                        << "kelvarin/default/scale7/";
        bad = on;
        bad.insert("Mqtt/KeepAliveS", "2");
        QTest::newRow("keep-alive too short")
            << bad << false << "[Mqtt] KeepAliveS must be a number from 5 to 3600"
            << "kelvarin/default/scale7/";
        bad = on;
        bad.insert("Mqtt/CommandMaxAgeS", "0");
        QTest::newRow("command age zero")
            << bad << false << "[Mqtt] CommandMaxAgeS must be a number from 1 to 3600"
            << "kelvarin/default/scale7/";
    }

    // Absent keys give their defaults; an unusable value keeps the link off and says why.
    void settings() {
        QFETCH(Values, values);
        QFETCH(bool, enabled);
        QFETCH(QString, error);
        QFETCH(QString, prefix);
        const LoadedBrokerSettings loaded =
            loadBrokerSettings(lookupIn(values), QStringLiteral("scale7"));
        QCOMPARE(loaded.settings.enabled, enabled);
        QCOMPARE(loaded.error, error);
        QCOMPARE(loaded.settings.topicPrefix(), prefix);
        if (values.isEmpty()) {
            QCOMPARE(loaded.settings.port, 1883);
            QCOMPARE(loaded.settings.keepAliveS, 15);
            QVERIFY(!loaded.settings.commands);
            QVERIFY(!loaded.settings.tls);
            QCOMPARE(loaded.settings.commandMaxAgeS, 10);
            QVERIFY(loaded.settings.commandKeyFile.isEmpty());
        }
    }

    void commandParsing_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("id");
        QTest::newRow("valid")
            << QByteArray(R"({"state":"0101","id":"a1","time":"2026-01-01T00:00:00Z","mac":"m"})")
            << ""
            << "a1";
        QTest::newRow("a token is no member any more")
            << QByteArray(R"({"state":"0101","id":"a1","time":"t","mac":"m","token":"t"})")
            << "unknown member \"token\""
            << "a1";
        QTest::newRow("no mac") << QByteArray(R"({"id":"a1","state":"1000","time":"t"})")
                                << "\"mac\" is missing"
                                << "a1";
        QTest::newRow("no time") << QByteArray(R"({"id":"a1","state":"1000","mac":"m"})")
                                 << "\"time\" is missing"
                                 << "a1";
        QTest::newRow("not JSON") << QByteArray(R"({"state":"0101")") << "command is not JSON: "
                                  << "";
        QTest::newRow("array") << QByteArray("[1]") << "command is not a JSON object"
                               << "";
        QTest::newRow("repeated state") << QByteArray(R"({"state":"0000","id":"r","state":"1111"})")
                                        << "\"state\" is given twice"
                                        << "r";
        QTest::newRow("repeated, escaped")
            << QByteArray(R"({"state":"0000","id":"r","st\u0061te":"1111"})")
            << "\"state\" is given twice"
            << "r";
        QTest::newRow("nested braces in a string")
            << QByteArray(R"({"id":"{\"state\":1}","state":"0001","time":"t","mac":"m"})") << ""
            << R"({"state":1})";
        QTest::newRow("bad state") << QByteArray(R"({"state":"01x1","id":"b"})")
                                   << "\"state\" must be four characters of 0 and 1"
                                   << "b";
        QTest::newRow("five lights") << QByteArray(R"({"state":"01010","id":"b"})")
                                     << "\"state\" must be four characters of 0 and 1"
                                     << "b";
        QTest::newRow("state a number")
            << QByteArray(R"({"state":101,"id":"b"})") << "\"state\" must be a string"
            << "b";
        QTest::newRow("no id") << QByteArray(R"({"state":"0101"})") << "\"id\" is missing"
                               << "";
        QTest::newRow("unknown member")
            << QByteArray(R"({"state":"0101","id":"u","force":"1"})") << "unknown member \"force\""
            << "u";
    }

    // Strict: nothing ambiguous is carried out; the id is kept for the refusal's result.
    void commandParsing() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, error);
        QFETCH(QString, id);
        const ParsedLightsCommand parsed = parseLightsCommand(payload);
        // Parse errors end in the JSON reader's own words.
        QVERIFY2(error.isEmpty() ? parsed.error.isEmpty() : parsed.error.startsWith(error),
                 qPrintable(parsed.error));
        QCOMPARE(parsed.command.has_value(), error.isEmpty());
        QCOMPARE(parsed.id, id);
    }

    // A result is signed over its topic, id, time, status and error: the office checks the
    // same text; unsigned when there is no key.
    void resultIsSigned() {
        const QByteArray key("0123456789abcdef");
        const QString topic = QStringLiteral("kelvarin/n/s1/cmd/lights/result");
        const QDateTime now = QDateTime::fromString("2026-12-18T04:20:00Z", Qt::ISODate);
        const QJsonObject result =
            QJsonDocument::fromJson(lightsCommandResult(topic, "c1", 409, "conflict", key, now))
                .object();
        QCOMPARE(result.value("time").toString(), QStringLiteral("2026-12-18T04:20:00Z"));
        QVERIFY(signatureMatches(
            resultCanonicalText(topic, "c1", "2026-12-18T04:20:00Z", 409, "conflict"), key,
            result.value("mac").toString()));
        QVERIFY(!signatureMatches(
            resultCanonicalText(topic, "c1", "2026-12-18T04:20:00Z", 200, "conflict"), key,
            result.value("mac").toString()));
        const QJsonObject plain =
            QJsonDocument::fromJson(lightsCommandResult(topic, "c1", 403, "off", {}, now)).object();
        QVERIFY(!plain.contains("mac"));
    }

    // The canonical text is documented with an example: this is that example.
    void canonicalTextAsDocumented() {
        const QByteArray text = commandCanonicalText("kelvarin/north/scale2/cmd/lights", "c-17",
                                                     "2026-12-18T04:20:00Z", "0101");
        QCOMPARE(text, QByteArray("kelvarin-lights-command-v1\nkelvarin/north/scale2/cmd/lights\n"
                                  "c-17\n2026-12-18T04:20:00Z\n0101\n"));
        QCOMPARE(signatureOf(text, "0123456789abcdef0123456789abcdef"), QByteArray(DocumentedMac));
    }

    void guard_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("status");
        QTest::newRow("good") << "t/cmd/lights"
                              << "0101" << 0 << QByteArray(Key) << 200;
        QTest::newRow("changed state, old mac") << "t/cmd/lights"
                                                << "1111" << 0 << QByteArray(Key) << 401;
        QTest::newRow("another station's topic") << "u/cmd/lights"
                                                 << "0101" << 0 << QByteArray(Key) << 401;
        QTest::newRow("another key") << "t/cmd/lights"
                                     << "0101" << 0 << QByteArray("another key, 16+ bytes") << 401;
        QTest::newRow("expired") << "t/cmd/lights"
                                 << "0101" << 11 << QByteArray(Key) << 408;
        QTest::newRow("just within the age") << "t/cmd/lights"
                                             << "0101" << 10 << QByteArray(Key) << 200;
        QTest::newRow("from the future") << "t/cmd/lights"
                                         << "0101" << -11 << QByteArray(Key) << 408;
    }

    // The mac covers the topic and the state; the time must be within the age either side.
    void guard() {
        QFETCH(QString, topic);
        QFETCH(QString, state);
        QFETCH(int, secondsAgo);
        QFETCH(QByteArray, key);
        QFETCH(int, status);
        const QDateTime now = QDateTime::fromString("2026-12-18T04:20:00Z", Qt::ISODate);
        const QString time = signatureTime(now.addSecs(-secondsAgo));
        const QString mac = QString::fromLatin1(
            signatureOf(commandCanonicalText("t/cmd/lights", "c1", time, "0101"), key));
        CommandGuard guard(Key, 10s);
        QCOMPARE(guard.check(topic, "c1", time, state, mac, now).status, status);
    }

    // An id is taken once within the window, however it is sent again; long after, the time
    // refuses it.
    void guardRefusesReplays() {
        const QDateTime now = QDateTime::fromString("2026-12-18T04:20:00Z", Qt::ISODate);
        CommandGuard guard(Key, 10s);
        const QString time = signatureTime(now);
        const auto macOf = [&](const QString& id) {
            return QString::fromLatin1(
                signatureOf(commandCanonicalText("t", id, time, "0101"), Key));
        };
        QCOMPARE(guard.check("t", "c1", time, "0101", macOf("c1"), now).status, 200);
        QCOMPARE(guard.check("t", "c1", time, "0101", macOf("c1"), now.addSecs(5)).status, 409);
        QCOMPARE(guard.check("t", "c2", time, "0101", macOf("c2"), now.addSecs(5)).status, 200);
        QCOMPARE(guard.check("t", "c1", time, "0101", macOf("c1"), now.addSecs(30)).status, 408);
        QVERIFY(!parseSignatureTime("2026-12-18T04:20:00").isValid());
        QVERIFY(!parseSignatureTime("2026-12-18T04:20:00+01:00").isValid());
    }

    // The first value at once; a burst gives one more send, the newest, no sooner than the
    // interval; an unchanged value is not sent again.
    void throttleSendsTheNewestAtMostOncePerInterval() {
        QList<QByteArray> sent;
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        StatusThrottle throttle(200ms, [&](const QByteArray& v) {
            sent << v;
            at << clock.elapsed();
        });
        throttle.offer("a");
        QCOMPARE(sent, QList<QByteArray>{"a"});
        for (int i = 0; i < 50; ++i)
            throttle.offer("b" + QByteArray::number(i));
        QCOMPARE(sent.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 5000);
        QCOMPARE(sent.last(), "b49");
        QVERIFY2(at[1] - at[0] >= 199, qPrintable(QString::number(at[1] - at[0])));
        QTest::qWait(300);
        throttle.offer("b49");
        QCOMPARE(sent.size(), 2);
        throttle.reset(); // after a reconnect the same value goes out again
        throttle.offer("b49");
        QCOMPARE(sent.size(), 3);
    }

    // Values compared by their key: one whose key is the last one sent's is no change and
    // keeps nothing waiting, so the next change after a quiet interval goes at once; within
    // a burst the newest value goes, even when only its key-less part moved last.
    void throttleComparesByKey() {
        QList<QByteArray> sent;
        StatusThrottle throttle(200ms, [&](const QByteArray& v) { sent << v; });
        throttle.offer("w1 age0", "w1");
        for (int age = 1; age < 5; ++age) {
            QTest::qWait(60);
            throttle.offer("w1 age" + QByteArray::number(age), "w1");
        }
        QTest::qWait(250);
        QCOMPARE(sent, QList<QByteArray>{"w1 age0"});
        throttle.offer("w2 age0", "w2");
        QCOMPARE(sent.last(), "w2 age0"); // at once: the age-only values started no interval
        throttle.offer("w3 age0", "w3");
        throttle.offer("w3 age1", "w3");
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 3, 5000);
        QCOMPARE(sent.last(), "w3 age1");
    }

    // Records go out in order, a window at a time; the cursor moves over a record only when
    // it and every one before it were acknowledged; a lost link sends again from the
    // cursor; a new feed on the folder goes on from the cursor file.
    void feedSendsFromTheAcknowledgedCursor() {
        QTemporaryDir dir;
        const QList<JournalRecord> written = writeJournalDays(dir.path(), 2, 30); // 60 records
        QCOMPARE(written.size(), 60);
        QList<std::pair<int, std::uint64_t>> out; // message id, record number
        int nextId = 1;
        bool linkUp = true;
        auto publish = [&](const QByteArray& line) {
            if (!linkUp)
                return -1;
            out << std::pair{nextId, parseJournalLine(line).record.seq};
            return nextId++;
        };
        {
            JournalFeed feed(dir.path(), publish);
            feed.linkUp();
            QCOMPARE(out.size(), JournalFeed::Window);
            QCOMPARE(out.first().second, 1u);
            QCOMPARE(out.last().second, std::uint64_t(JournalFeed::Window));
            feed.delivered(out[1].first); // record 2 before record 1: no move yet
            QCOMPARE(feed.acknowledged(), 0u);
            feed.delivered(out[0].first);
            QCOMPARE(feed.acknowledged(), 2u);
            QCOMPARE(out.size(), JournalFeed::Window + 2); // the window refilled
            QCOMPARE(out.last().second, std::uint64_t(JournalFeed::Window + 2));
            feed.delivered(out[2].first); // records 1 to 3 acknowledged, up to 35 sent
            QCOMPARE(feed.unacknowledged(), std::uint64_t(JournalFeed::Window + 3 - 3));

            feed.linkDown();
            out.clear();
            feed.delivered(5); // an old acknowledgement after the loss changes nothing
            QCOMPARE(feed.acknowledged(), 3u);
            feed.linkUp();
            QCOMPARE(out.first().second, 4u); // again from the cursor
            QTRY_COMPARE(JournalCursor(dir.path()).load(), 3u);
        }
        out.clear();
        JournalFeed restarted(dir.path(), publish);
        QCOMPARE(restarted.acknowledged(), 3u);
        restarted.linkUp();
        QCOMPARE(out.first().second, 4u);
        // Everything acknowledged: the feed follows new records as they are appended.
        for (int i = 0; i < 60; ++i) {
            if (i < out.size())
                restarted.delivered(out[i].first);
        }
        QTRY_COMPARE(restarted.acknowledged(), 60u);
        QCOMPARE(restarted.unacknowledged(), 0u);
        JournalWriter writer(dir.path(), 0);
        JournalRecord more =
            lightChange(QDateTime::currentDateTimeUtc(), "button 1", "0000", "1000");
        QVERIFY(writer.append(more));
        restarted.recordAppended(more.seq);
        QCOMPARE(out.last().second, 61u);
        QCOMPARE(restarted.unacknowledged(), 1u);
    }
};

QTEST_GUILESS_MAIN(BrokerTest)
#include "tst_broker.moc"
