// The station on a real Mosquitto broker: retained state and the last will, the journal
// sent whole across broker outages and station restarts, light commands, TLS with a CA
// and a password, and a broker that never answers holding nothing up.

#include "broker/CommandSignature.h"
#include "journal/JournalReader.h"
#include "journal/JournalRecord.h"
#include "support/MqttBroker.h"
#include "support/RawHttp.h"
#include "support/SimulatorProcess.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>
#include <csignal>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

const QString Prefix = QStringLiteral("kelvarin/yard/bridge1/");

QString topic(const char* name) {
    return Prefix + QLatin1String(name);
}

QJsonObject json(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}

// The key the office and the station share ([Mqtt] CommandKey).
const QByteArray CommandKey = QByteArrayLiteral("the yard's command key, 0123456789");

// A command as the office signs it: sent `secondsAgo` before now, signed for `forTopic`.
QByteArray signedCommand(const QString& id, const QString& state, int secondsAgo = 0,
                         const QString& forTopic = topic("cmd/lights")) {
    const QString time = signatureTime(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
    const QByteArray mac = signatureOf(commandCanonicalText(forTopic, id, time, state), CommandKey);
    return QJsonDocument(
               QJsonObject{
                   {"state", state}, {"id", id}, {"time", time}, {"mac", QString::fromLatin1(mac)}})
        .toJson(QJsonDocument::Compact);
}

QByteArray httpGet(quint16 port, const QByteArray& path) {
    return exchange("127.0.0.1", port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

bool resultSigned(const QByteArray& payload) {
    const QJsonObject r = json(payload);
    return signatureMatches(
        resultCanonicalText(topic("cmd/lights/result"), r.value("id").toString(),
                            r.value("time").toString(), r.value("status").toInt(),
                            r.value("error").toString()),
        CommandKey, r.value("mac").toString());
}

// A station on the simulator's line with MQTT on; `mqtt` adds or overrides [Mqtt] keys.
struct MqttStation {
    Simulator sim;
    QString line;
    StationProcess process;
    quint16 httpPort = freePort();
    QByteArray simSeen;

    // `more`: further sections; `network`: further [Network] keys.
    bool start(quint16 brokerPort, const QByteArray& mqtt, const QByteArray& more = {},
               const QByteArray& network = {}) {
        if (line.isEmpty())
            line = startSimulator(sim, {});
        if (line.isEmpty())
            return false;
        process.writeConfig(
            configText({.port = line,
                        .autoOpen = true,
                        .netPort = httpPort,
                        .extra = "[Journal]\r\nDir=" + QFile::encodeName(journalDir()) +
                                 "\r\n[Mqtt]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=" +
                                 QByteArray::number(brokerPort) +
                                 "\r\nSite=yard\r\nStation=bridge1\r\nKeepAliveS=5\r\n" + mqtt +
                                 more})
                .replace("[Network]\r\n", "[Network]\r\n" + network));
        process.setArguments({QStringLiteral("--headless")});
        process.start();
        return waitListening(httpPort);
    }
    QString journalDir() const { return process.workDir() + QStringLiteral("/journal"); }
    // The command key in the station's folder, readable by its owner only: the [Mqtt] line
    // that names it.
    QByteArray commandKeyLine() {
        const QString path = process.workDir() + QStringLiteral("/command.key");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(CommandKey + '\n') < 0)
            return {};
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return "CommandKey=" + QFile::encodeName(path) + "\r\n";
    }
    QString output() { return QString::fromUtf8(process.output()); }
    // Whether the program says `text` from now on (or said it since the last look).
    bool says(const QString& text, int timeoutMs = 15000) {
        QDeadlineTimer deadline(timeoutMs);
        const qsizetype from = all_.size();
        while (!deadline.hasExpired()) {
            if (allOutput().indexOf(text, from) >= 0)
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    int countOf(const QString& text) { return allOutput().count(text); }
    QString allOutput() {
        all_ += output();
        return all_;
    }
    // The "Lights:" lines the simulator printed so far.
    QStringList lightsLines() {
        sim.waitForReadyRead(50);
        simSeen += sim.readAll();
        QStringList lines;
        for (const QByteArray& l : simSeen.split('\n')) {
            if (l.startsWith("Lights: "))
                lines << QString::fromUtf8(l.trimmed());
        }
        return lines;
    }

private:
    QString all_;
};

// The journal records among the messages, repeats dropped by number; fails the test when
// one is no whole record, comes out of order, or breaks the chain.
QList<JournalRecord> journalRecords(const QList<MqttMessage>& messages, QString& why) {
    QList<JournalRecord> records;
    for (const MqttMessage& m : messages) {
        if (m.topic != topic("journal"))
            continue;
        const ParsedJournalLine parsed = parseJournalLine(m.payload);
        if (parsed.status != JournalLineStatus::Whole) {
            why = QStringLiteral("not a whole record: ") + QString::fromUtf8(m.payload);
            return {};
        }
        const JournalRecord& r = parsed.record;
        if (!records.isEmpty() && r.seq <= records.last().seq)
            continue; // a repeat
        const std::uint64_t expected = records.isEmpty() ? 1 : records.last().seq + 1;
        const QByteArray prev = records.isEmpty() ? journalGenesisHash() : records.last().hash;
        if (r.seq != expected || r.prev != prev) {
            why = QStringLiteral("record %1 after %2, or its prev does not match")
                      .arg(r.seq)
                      .arg(expected - 1);
            return {};
        }
        records << r;
    }
    return records;
}

// The light changes of records, as "old>new".
int lightChanges(const QList<JournalRecord>& records) {
    int n = 0;
    for (const JournalRecord& r : records)
        n += r.kind == JournalKind::Light && r.source.startsWith(QStringLiteral("http "));
    return n;
}

bool run(const QString& program, const QStringList& arguments, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    const bool ok = p.waitForFinished(30000) && p.exitCode() == 0;
    if (!ok)
        qWarning("%s: %s", qPrintable(program), p.readAll().constData());
    return ok;
}

} // namespace

class MqttTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A subscriber that joins late gets `online` true and the status; the status follows a
    // light change; a clean stop says false, and so does the broker for a killed station
    // within 1.5 x KeepAliveS.
    void retainedStateAndLastWill() {
        MqttBroker broker;
        QVERIFY(broker.start());
        MqttStation station;
        QVERIFY(station.start(broker.port(), {}));
        QVERIFY2(station.says(QStringLiteral("MQTT: связь установлена с 127.0.0.1:")),
                 qPrintable(station.allOutput()));

        MqttSubscriber late(broker.port(), Prefix + QStringLiteral("#"));
        QVERIFY(late.start());
        QVERIFY(late.waitFor(topic("online"), [](const QByteArray& p) { return p == "true"; }));
        const auto status = late.waitFor(topic("status"), [](const QByteArray&) { return true; });
        QVERIFY(status);
        QCOMPARE(json(*status).value("lights").toObject().value("state").toString(), "0000");
        QCOMPARE(json(*status).value("mqtt").toObject().value("state").toString(), "connected");
        // The same object as GET /api/status.
        const QByteArray api = bodyOf(exchange(
            "127.0.0.1", station.httpPort, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(json(api).keys(), json(*status).keys());
        // The metrics carry the link too.
        const QByteArray metrics = bodyOf(exchange(
            "127.0.0.1", station.httpPort, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QVERIFY2(metrics.contains("\nkelvarin_mqtt_connected 1\n"), metrics.constData());

        late.mark();
        QCOMPARE(bodyOf(stationGet(station.httpPort, "SetTrafficState=0100")), "Success");
        QVERIFY(late.waitFor(topic("status"), [](const QByteArray& p) {
            return json(p).value("lights").toObject().value("state") == "0100";
        }));

        // Clean stop: false, retained.
        late.mark();
        QCOMPARE(station.process.stop(), 0);
        QVERIFY(late.waitFor(topic("online"), [](const QByteArray& p) { return p == "false"; }));

        // kill -9: the broker's last will.
        late.mark();
        QVERIFY(station.start(broker.port(), {}));
        QVERIFY(late.waitFor(
            topic("online"), [](const QByteArray& p) { return p == "true"; }, 15000));
        const qint64 pid = station.process.pid();
        QVERIFY(pid > 0);
        late.mark();
        QElapsedTimer killed;
        killed.start();
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(late.waitFor(
            topic("online"), [](const QByteArray& p) { return p == "false"; }, 20000));
        qInfo("online false %lld ms after kill -9 (KeepAliveS=5, limit 7500 ms)",
              static_cast<long long>(killed.elapsed()));
        QVERIFY2(killed.elapsed() <= 7500 + 2000, "the last will came late");
        station.process.waitForExit(5000);
    }

    // The status goes out at most four times a second however fast the station changes, and
    // the newest state is the last one sent.
    void statusAtMostFourTimesASecond() {
        MqttBroker broker;
        QVERIFY(broker.start());
        MqttStation station;
        QVERIFY(station.start(broker.port(), {}));
        MqttSubscriber status(broker.port(), topic("status"));
        QVERIFY(status.start());
        QVERIFY(status.waitFor(
            topic("status"), [](const QByteArray&) { return true; }, 15000));
        QTest::qWait(500); // past the interval of the last status sent
        const qsizetype before = status.messages().size();
        QElapsedTimer burst;
        burst.start();
        int writes = 0;
        while (burst.elapsed() < 3000) {
            const QByteArray state = writes % 2 ? "0100" : "0010";
            QCOMPARE(bodyOf(stationGet(station.httpPort, "SetTrafficState=" + state)), "Success");
            ++writes;
        }
        const qint64 took = burst.elapsed();
        const QByteArray last = writes % 2 ? "0010" : "0100";
        QVERIFY(status.waitFor(topic("status"), [&last](const QByteArray& p) {
            return json(p).value("lights").toObject().value("state") == QString::fromLatin1(last);
        }));
        QTest::qWait(600); // nothing more is on its way
        const qsizetype sent = status.messages().size() - before;
        qInfo("%d light changes in %lld ms: %lld status messages", writes,
              static_cast<long long>(took), static_cast<long long>(sent));
        QVERIFY2(writes >= 40, "the writes were too slow to test the throttle");
        // One at once, then one per 250 ms at most, and the newest once the burst is over.
        QVERIFY2(sent <= took / 250 + 3, qPrintable(QString::number(sent)));
        QVERIFY2(sent >= took / 500, qPrintable(QString::number(sent)));
        QCOMPARE(json(*status.last(topic("status"))).value("lights").toObject().value("state"),
                 QString::fromLatin1(last));
    }

    // The broker away while 50 light changes are made, with a station restart among them:
    // once it is back, every record reaches a subscriber, in order, the chain unbroken.
    void nothingLostAcrossOutageAndRestart() {
        MqttBroker broker;
        QVERIFY(broker.start());
        // A persistent session: what is published while it is away waits at the broker.
        const QString subscriberId = QStringLiteral("journal-reader");
        auto subscriber =
            std::make_unique<MqttSubscriber>(broker.port(), topic("journal"), subscriberId);
        QVERIFY(subscriber->start());
        MqttStation station;
        QVERIFY(station.start(broker.port(), {}));
        QVERIFY(station.says(QStringLiteral("MQTT: связь установлена")));
        // The subscriber leaves once it has heard the newest record: one it was handed but
        // had not printed when it was stopped would be missing from what the test heard.
        // What it printed up to its end counts: a record written after the wait may still
        // have reached it (and, acknowledged, is not handed to it again).
        const QString dir = station.journalDir();
        QVERIFY(subscriber->waitFor(topic("journal"), [&dir](const QByteArray& p) {
            return parseJournalLine(p).record.seq == readJournal(dir, {}, 100000).last().seq;
        }));
        subscriber->stop();
        QList<MqttMessage> heard = subscriber->messages();

        broker.stop();
        QVERIFY(station.says(QStringLiteral("MQTT: нет связи")));
        const auto change = [&station](int i) {
            return bodyOf(stationGet(station.httpPort,
                                     i % 2 ? "SetTrafficState=1000" : "SetTrafficState=0010"));
        };
        for (int i = 0; i < 25; ++i)
            QCOMPARE(change(i), "Success");
        QCOMPARE(station.process.stop(), 0); // a restart in the middle of the outage
        QVERIFY(station.start(broker.port(), {}));
        for (int i = 25; i < 50; ++i)
            QCOMPARE(change(i), "Success");

        QVERIFY(broker.start());
        subscriber =
            std::make_unique<MqttSubscriber>(broker.port(), topic("journal"), subscriberId);
        QVERIFY(subscriber->start());
        // Every record the journal holds, up to the last light change.
        const auto lastLine = readJournal(station.journalDir(), {}, 100000).last();
        QVERIFY(subscriber->waitFor(
            topic("journal"),
            [&lastLine](const QByteArray& p) {
                return parseJournalLine(p).record.seq == lastLine.seq;
            },
            60000));
        heard += subscriber->messages();
        QString why;
        const QList<JournalRecord> records = journalRecords(heard, why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(records.last().seq, lastLine.seq);
        QCOMPARE(lightChanges(records), 50);
        // The cursor is on the disk: the station's next start sends nothing again before it.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile(station.journalDir() + QStringLiteral("/broker.cursor")).size() > 0, 10000);
    }

    // Light commands over the broker are signed: only a command signed with the key, for
    // this station, sent just now and not seen before takes the one path of light writes;
    // the simulator's "Lights:" lines tell what reached the lights. Results are signed too,
    // and nothing on the broker carries the key or the HTTP token.
    void commands() {
        MqttBroker broker;
        QVERIFY(broker.start());
        MqttStation station;
        QVERIFY(station.start(broker.port(), "Commands=1\r\n" + station.commandKeyLine(),
                              "[Safety]\r\nExclusiveGreen=1\r\n", "WriteToken=s3cret\r\n"));
        QVERIFY(station.says(QStringLiteral("MQTT: связь установлена")));
        MqttSubscriber everything(broker.port(), QStringLiteral("#"));
        QVERIFY(everything.start());
        MqttSubscriber results(broker.port(), topic("cmd/lights/result"));
        QVERIFY(results.start());
        QTest::qWait(300); // the subscription is made before the first command
        const QStringList atStart = station.lightsLines();

        const QByteArray sniffed = signedCommand("c1", "0100");
        QByteArray changed = signedCommand("c5", "0000");
        changed.replace(R"("state":"0000")", R"("state":"1111")");
        struct Row {
            const char* name;
            QByteArray payload;
            int status;
            const char* lights; // the line the simulator prints, or none
        };
        const Row rows[] = {
            {"valid", sniffed, 200, "Lights: 1 red, 2 green, 3 red, 4 red"},
            {"sniffed and sent again", sniffed, 409, nullptr},
            {"bad value", signedCommand("c2", "01x0"), 400, nullptr},
            {"not JSON", R"({"state":"0100","id":"c3")", 400, nullptr},
            {"unsigned, with the HTTP token", R"({"state":"0000","id":"c4","token":"s3cret"})", 400,
             nullptr},
            {"changed state, old mac", changed, 401, nullptr},
            {"signed for another station",
             signedCommand("c6", "0000", 0, "kelvarin/yard/bridge2/cmd/lights"), 401, nullptr},
            {"expired", signedCommand("c7", "0000", 30), 408, nullptr},
            {"from the future", signedCommand("c8", "0000", -30), 408, nullptr},
            {"conflicting greens", signedCommand("c9", "0110"), 409, nullptr},
            {"valid again", signedCommand("c10", "0001"), 200,
             "Lights: 1 red, 2 red, 3 red, 4 green"},
        };
        QStringList expected = atStart;
        for (const Row& row : rows) {
            results.mark();
            QVERIFY(mqttPublish(broker.port(), topic("cmd/lights"), row.payload));
            const QString id = json(row.payload).value("id").toString();
            const auto result =
                results.waitFor(topic("cmd/lights/result"), [&id, &row](const QByteArray& p) {
                    return json(p).value("id").toString() == id ||
                           (id.isEmpty() && row.status == 400);
                });
            QVERIFY2(result, row.name);
            QVERIFY2(json(*result).value("status").toInt() == row.status, row.name);
            QVERIFY2(resultSigned(*result), row.name);
            if (row.lights) {
                expected << QString::fromLatin1(row.lights);
                QTRY_COMPARE_WITH_TIMEOUT(station.lightsLines(), expected, 5000);
            }
        }
        QCOMPARE(station.lightsLines(), expected); // nothing else reached the lights
        QVERIFY(!station.allOutput().contains(QStringLiteral("s3cret")));

        // The port closed: 503.
        station.sim.terminate();
        station.sim.waitForFinished(5000);
        QVERIFY(station.says(QStringLiteral("потеряна")));
        results.mark();
        QVERIFY(mqttPublish(broker.port(), topic("cmd/lights"), signedCommand("c11", "1000")));
        const auto closed = results.waitFor(topic("cmd/lights/result"), [](const QByteArray& p) {
            return json(p).value("id") == "c11";
        });
        QVERIFY(closed);
        QCOMPARE(json(*closed).value("status").toInt(), 503);

        // Guessing macs is slowed as guessing tokens is: after ten wrong ones even a good
        // command waits (429).
        for (int i = 0; i < 10; ++i)
            QVERIFY(mqttPublish(broker.port(), topic("cmd/lights"), changed));
        results.mark();
        QVERIFY(mqttPublish(broker.port(), topic("cmd/lights"), signedCommand("c12", "1000")));
        const auto throttled = results.waitFor(topic("cmd/lights/result"), [](const QByteArray& p) {
            return json(p).value("id") == "c12";
        });
        QVERIFY(throttled);
        QCOMPARE(json(*throttled).value("status").toInt(), 429);

        // The journal names the broker's commands, and folds the refusals into a count.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<JournalRecord> journal = readJournal(station.journalDir(), {}, 1000);
                return std::any_of(journal.begin(), journal.end(),
                                   [](const JournalRecord& r) {
                                       return r.source == QStringLiteral("mqtt c1") &&
                                              r.newState == QStringLiteral("0100");
                                   }) &&
                       std::any_of(journal.begin(), journal.end(), [](const JournalRecord& r) {
                           return r.source == QStringLiteral("mqtt") &&
                                  r.detail.contains(QStringLiteral("401 bad signature"));
                       });
            }(),
            15000);
        for (const MqttMessage& m : everything.messages()) {
            QVERIFY2(!m.payload.contains(CommandKey), qPrintable(m.topic));
            QVERIFY2(!m.payload.contains("s3cret") || m.payload.contains(R"("id":"c4")"),
                     qPrintable(m.topic));
        }
    }

    // A command refused 11 times for a wrong signature (the broker's wrong token) is throttled
    // and recorded as HTTP's wrong tokens are: 401 ten times, then 429 whatever comes, a good
    // command too; one journal record per cause at once and one for the rest of the minute,
    // one log line each. A payload that is no command is refused and recorded alike.
    void refusedCommandsThrottledLikeHttp() {
        MqttBroker broker;
        QVERIFY(broker.start());
        MqttStation station;
        QVERIFY(station.start(broker.port(), "Commands=1\r\n" + station.commandKeyLine()));
        QVERIFY(station.says(QStringLiteral("MQTT: связь установлена")));
        MqttSubscriber results(broker.port(), topic("cmd/lights/result"));
        QVERIFY(results.start());
        QTest::qWait(300); // the subscription is made before the first command
        const QStringList before = station.lightsLines();
        const auto statusFor = [&](const QByteArray& payload) {
            const QString id = json(payload).value("id").toString();
            results.mark();
            if (!mqttPublish(broker.port(), topic("cmd/lights"), payload))
                return -1;
            const auto result =
                results.waitFor(topic("cmd/lights/result"), [&id](const QByteArray& p) {
                    return json(p).value("id").toString() == id;
                });
            return result ? json(*result).value("status").toInt() : -1;
        };
        const auto wrongMac = [](int i) {
            QByteArray command = signedCommand(QStringLiteral("w%1").arg(i), "0000");
            return command.replace(R"("state":"0000")", R"("state":"1111")");
        };

        QCOMPARE(statusFor(R"({"state":"0100","id":"m1"})"), 400); // neither time nor mac
        for (int i = 1; i <= 10; ++i)
            QCOMPARE(statusFor(wrongMac(i)), 401);
        QCOMPARE(statusFor(wrongMac(11)), 429);
        QCOMPARE(statusFor(signedCommand("g1", "0100")), 429);
        QCOMPARE(statusFor(R"({"state":"0100","id":"m2"})"), 429);
        QCOMPARE(station.lightsLines(), before);
        for (const char* cause :
             {"400 malformed command", "401 bad signature", "429 too many bad signatures"})
            QCOMPARE(station.countOf(
                         QStringLiteral("Запись отклонена: %1 (mqtt)").arg(QLatin1String(cause))),
                     1);
        QCOMPARE(station.process.stop(), 0);

        // After the stop every refusal is counted: one record per cause for the minute at
        // once, and one at the stop for the rest.
        QMap<QString, QList<qint64>> counts;
        const QDir journal(station.journalDir());
        for (const QString& name : journal.entryList({QStringLiteral("*.jsonl")})) {
            QFile file(journal.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QJsonObject record = json(line);
                if (record.value(u"kind").toString() == u"refusal")
                    counts[record.value(u"source").toString() + u' ' +
                           record.value(u"detail").toString()]
                        << record.value(u"facts").toObject().value(u"count").toInteger();
            }
        }
        using Counts = QMap<QString, QList<qint64>>;
        QCOMPARE(counts, (Counts{{"mqtt 400 malformed command", {1}},
                                 {"mqtt 401 bad signature", {1, 9}},
                                 {"mqtt 429 too many bad signatures", {1, 2}}}));
    }

    // Another client taking the station's client id: the station says so and backs off (one
    // line each time, 1, 2, 4, 8 s apart), rather than the two throwing each other out every
    // second.
    void clientIdTakenOverBacksOff() {
        MqttBroker broker;
        QVERIFY(broker.start());
        MqttStation station;
        QVERIFY(station.start(broker.port(), {}));
        QVERIFY(station.says(QStringLiteral("MQTT: связь установлена")));
        station.allOutput();
        const qsizetype before = station.countOf(QStringLiteral("MQTT: нет связи"));
        MqttSubscriber thief(broker.port(), QStringLiteral("nothing"),
                             QStringLiteral("kelvarin/yard/bridge1"));
        QVERIFY(thief.start());
        QTest::qWait(12000);
        const qsizetype drops = station.countOf(QStringLiteral("MQTT: нет связи")) - before;
        QVERIFY2(drops >= 1 && drops <= 5, qPrintable(QString::number(drops)));
        QVERIFY(station.allOutput().contains(QStringLiteral("another client may be using")));
        const QJsonObject status = json(bodyOf(httpGet(station.httpPort, "/api/status")));
        const QJsonObject mqtt = status.value("mqtt").toObject();
        QVERIFY(mqtt.value("lastError").toString().contains(QStringLiteral("client id")));
        // Each take-over is one log line and one count, in the status and the metrics.
        const qsizetype told = station.countOf(QStringLiteral("another client may be using"));
        const qint64 counted = mqtt.value("takeovers").toInteger();
        QVERIFY2(counted >= 1 && counted >= told - 1 && counted <= told,
                 qPrintable(QStringLiteral("%1 counted, %2 told").arg(counted).arg(told)));
        const QByteArray metrics = bodyOf(httpGet(station.httpPort, "/metrics"));
        const QRegularExpressionMatch line =
            QRegularExpression(QStringLiteral("\\nkelvarin_mqtt_takeovers_total (\\d+)\\n"))
                .match(QString::fromUtf8(metrics));
        QVERIFY2(line.hasMatch(), metrics.constData());
        QVERIFY(line.captured(1).toLongLong() >= counted);
    }

    // Commands=1 without a usable key: the command topic is not heard at all, and the
    // station says why in its status, its configuration warnings and its health.
    void commandsWithoutKeyFailClosed() {
        MqttBroker broker;
        QVERIFY(broker.start());
        MqttStation station;
        QVERIFY(station.start(broker.port(), "Commands=1\r\nCommandKey=/nonexistent/key\r\n"));
        QVERIFY(station.says(QStringLiteral("MQTT: связь установлена")));
        MqttSubscriber results(broker.port(), topic("cmd/lights/result"));
        QVERIFY(results.start());
        QTest::qWait(300);
        const QStringList before = station.lightsLines();
        QVERIFY(mqttPublish(broker.port(), topic("cmd/lights"), signedCommand("k1", "0100")));
        QVERIFY(!results.waitFor(
            topic("cmd/lights/result"), [](const QByteArray&) { return true; }, 1500));
        QCOMPARE(station.lightsLines(), before);
        const QJsonObject status = json(bodyOf(httpGet(station.httpPort, "/api/status")));
        QVERIFY(status.value("mqtt")
                    .toObject()
                    .value("commandsError")
                    .toString()
                    .contains("/nonexistent/key"));
        QVERIFY(QJsonDocument(status.value("configWarnings").toArray())
                    .toJson()
                    .contains("/nonexistent/key"));
        const QString health = QString::fromUtf8(bodyOf(httpGet(station.httpPort, "/api/health")));
        QVERIFY2(health.contains(QStringLiteral("mqtt commands refused")), qPrintable(health));
    }

    // Commands=0: a command is answered 403 and nothing is sent.
    void commandsOff() {
        MqttBroker broker;
        QVERIFY(broker.start());
        MqttStation station;
        QVERIFY(station.start(broker.port(), "Commands=0\r\n"));
        QVERIFY(station.says(QStringLiteral("MQTT: связь установлена")));
        MqttSubscriber results(broker.port(), topic("cmd/lights/result"));
        QVERIFY(results.start());
        QTest::qWait(300);
        const QStringList before = station.lightsLines();
        QVERIFY(mqttPublish(broker.port(), topic("cmd/lights"), R"({"state":"0100","id":"x"})"));
        const auto result = results.waitFor(topic("cmd/lights/result"), [](const QByteArray& p) {
            return json(p).value("id") == "x";
        });
        QVERIFY(result);
        QCOMPARE(json(*result).value("status").toInt(), 403);
        // A light change after it is the next thing the lights see.
        QCOMPARE(bodyOf(stationGet(station.httpPort, "SetTrafficState=0001")), "Success");
        QTRY_COMPARE_WITH_TIMEOUT(station.lightsLines(),
                                  before + QStringList{"Lights: 1 red, 2 red, 3 red, 4 green"},
                                  5000);
    }

    void tls_data() {
        QTest::addColumn<bool>("rightCa");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<QString>("says");
        QTest::newRow("right CA and password") << true << true << "MQTT: связь установлена";
        QTest::newRow("wrong CA") << false << true << "MQTT: нет связи";
        QTest::newRow("wrong password") << true << false << "MQTT: нет связи";
    }

    // A test CA made now; the broker's certificate names 127.0.0.1. The wrong CA and the
    // wrong password give one log line each, however many tries follow, and no connection.
    void tls() {
        QFETCH(bool, rightCa);
        QFETCH(bool, rightPassword);
        QFETCH(QString, says);
        MqttBroker broker;
        const QString d = broker.dir();
        const QString openssl = QStringLiteral("openssl");
        for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("other")}) {
            QVERIFY(run(openssl,
                        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                         "/CN=Test " + ca, "-keyout", ca + ".key", "-out", ca + ".crt"},
                        d));
        }
        QVERIFY(run(openssl,
                    {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                     "server.key", "-out", "server.csr"},
                    d));
        QFile ext(d + "/san.ext");
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n");
        ext.close();
        QVERIFY(run(openssl,
                    {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                     "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.crt"},
                    d));
        QVERIFY(run(QStringLiteral("mosquitto_passwd"),
                    {"-b", "-c", "passwords", "weigher", "pa55-word"}, d));
        QFile::setPermissions(d + "/passwords", QFile::ReadOwner | QFile::WriteOwner);
        broker.setAnonymous(false);
        broker.setExtraConfig(("cafile " + d + "/ca.crt\ncertfile " + d + "/server.crt\nkeyfile " +
                               d + "/server.key\npassword_file " + d + "/passwords\n")
                                  .toUtf8());
        QVERIFY(broker.start());

        MqttStation station;
        const QByteArray password = rightPassword ? "pa55-word" : "wrong-pa55";
        QVERIFY(station.start(broker.port(), "Tls=1\r\nCaFile=" + QFile::encodeName(d) +
                                                 (rightCa ? "/ca.crt" : "/other.crt") +
                                                 "\r\nUser=weigher\r\nPassword=" + password +
                                                 "\r\n"));
        QVERIFY2(station.says(says), qPrintable(station.allOutput()));
        if (!rightCa || !rightPassword) {
            // Tries after 1 s and 2 s more fail too, without another line.
            QTest::qWait(4500);
            QCOMPARE(station.countOf(QStringLiteral("MQTT: нет связи")), 1);
            QCOMPARE(station.countOf(QStringLiteral("MQTT: связь установлена")), 0);
            QVERIFY2(station.allOutput().contains(rightCa ? "not authorised"
                                                          : "certificate verify failed"),
                     qPrintable(station.allOutput()));
        }
        const QByteArray status = bodyOf(exchange(
            "127.0.0.1", station.httpPort, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(json(status).value("mqtt").toObject().value("state").toString(),
                 rightCa && rightPassword ? "connected" : "disconnected");
        QVERIFY(!station.allOutput().contains(QString::fromUtf8(password)));
        QVERIFY(!status.contains(password));
        QCOMPARE(station.process.stop(), 0);
    }

    // A broker that takes the connection and never answers: light changes and HTTP answers
    // go on as without a broker.
    void silentBrokerHoldsNothingUp() {
        const quint16 silentPort = freePort();
        PortBlocker silent("0.0.0.0", silentPort); // the kernel accepts; nobody answers
        QVERIFY(silent.listening());
        MqttStation station;
        QVERIFY(station.start(silentPort, {}));
        QVERIFY(station.says(QStringLiteral("MQTT: подключение")));
        qint64 slowest = 0;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            QCOMPARE(bodyOf(stationGet(station.httpPort,
                                       i % 2 ? "SetTrafficState=1000" : "SetTrafficState=0100")),
                     "Success");
            QCOMPARE(statusOf(stationGet(station.httpPort, "GetTrafficState")), 200);
            slowest = std::max(slowest, t.elapsed());
        }
        qInfo("slowest light change + read with a silent broker: %lld ms",
              static_cast<long long>(slowest));
        QVERIFY(station.says(QStringLiteral("MQTT: нет связи"), 20000)); // after KeepAliveS
        QCOMPARE(station.process.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(MqttTest)
#include "tst_mqtt.moc"
