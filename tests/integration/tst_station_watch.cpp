// GET /api/health and GET /metrics of a station on a pseudo-terminal, through the real
// server on loopback: the health table (line closed, weight current, weight stale, journal
// folder read-only) and the counters that follow the line.

#include "protocol/Packet.h"
#include "support/RawHttp.h"
#include "support/StationOnLine.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

// A folder no record can be written to: without write permission and, for root (whom
// permissions do not stop), immutable; where the file system has no immutable mark, the
// day's file is a folder in the way.
class ReadOnlyFolder {
public:
    ReadOnlyFolder() {
        QDir().mkpath(path());
        if (::geteuid() == 0) {
            immutable_ = QProcess::execute(QStringLiteral("chattr"), {"+i", path()}) == 0;
            if (!immutable_)
                QDir(path()).mkdir(QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate) +
                                   ".jsonl");
        }
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::ExeOwner);
    }
    ~ReadOnlyFolder() {
        if (immutable_)
            QProcess::execute(QStringLiteral("chattr"), {"-i", path()});
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return tmp_.filePath(QStringLiteral("journal")); }

private:
    QTemporaryDir tmp_;
    bool immutable_ = false;
};

struct Reply {
    int status = 0;
    QByteArray body;
};

class WatchedStation : public StationOnLine {
public:
    WatchedStation(bool lineOpen, const QByteArray& extra = {})
        : WatchedStation(lineOpen, extra, freePort()) {}

    Reply get(const QByteArray& target, const QByteArray& method = "GET") {
        const QByteArray answer = exchangeServing(
            "127.0.0.1", port, method + " " + target + " HTTP/1.1\r\nHost: station\r\n\r\n");
        return {answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0, bodyOf(answer)};
    }
    QJsonObject health(int& status) {
        const Reply reply = get("/api/health");
        status = reply.status;
        return QJsonDocument::fromJson(reply.body).object();
    }
    // The value of one sample line of /metrics ("name{labels}"); NaN when there is none.
    double metric(const QByteArray& sample) {
        for (const QByteArray& line : get("/metrics").body.split('\n')) {
            if (line.startsWith(sample + ' '))
                return line.mid(sample.size() + 1).toDouble();
        }
        return std::numeric_limits<double>::quiet_NaN();
    }

    quint16 port;

private:
    WatchedStation(bool lineOpen, const QByteArray& extra, quint16 p)
        : StationOnLine([&] {
              LineConfig config;
              config.autoOpen = lineOpen;
              config.maxAgeMs = 1500;
              config.pollAtStart = true;
              config.netPort = QString::number(p);
              config.autoStartNet = true;
              config.extra = extra;
              return config;
          }()),
          port(p) {}
};

QStringList reasonsOf(const QJsonObject& health) {
    QStringList reasons;
    for (const QJsonValue& reason : health[QStringLiteral("reasons")].toArray())
        reasons << reason.toString();
    return reasons;
}

} // namespace

class StationWatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Healthy while the indicator answers; stale once it falls silent beyond MaxAgeMs.
    void healthFollowsTheWeight() {
        WatchedStation st(true);
        int status = 0;
        QCOMPARE(reasonsOf(st.health(status)), QStringList{"weight not current: none decoded yet"});
        QCOMPARE(status, 503);

        st.line.writeBytes(weightReply(1234));
        QVERIFY(waitUntil([&] { return st.health(status)[QStringLiteral("ok")].toBool(); }));
        QCOMPARE(status, 200);
        QCOMPARE(st.get("/api/health").body, QByteArray(R"({"ok":true})"));

        // Silence: the weight goes stale.
        QVERIFY(waitUntil(
            [&] {
                st.health(status);
                return status == 503;
            },
            6000));
        const QStringList reasons = reasonsOf(st.health(status));
        QCOMPARE(reasons.size(), 1);
        QVERIFY2(reasons[0].startsWith("weight not current: last reply "), qPrintable(reasons[0]));
    }

    void healthWithTheLineClosed() {
        WatchedStation st(false);
        int status = 0;
        const QJsonObject health = st.health(status);
        QCOMPARE(status, 503);
        QCOMPARE(health[QStringLiteral("ok")].toBool(true), false);
        QCOMPARE(reasonsOf(health),
                 (QStringList{"line closed", "weight not current: port not open"}));
        QCOMPARE(st.metric("kelvarin_line_state{state=\"closed\"}"), 1.0);
        QCOMPARE(st.metric("kelvarin_line_open"), 0.0);
        QCOMPARE(st.get("/api/health", "POST").status, 405);
        QCOMPARE(st.get("/metrics", "PUT").status, 405);
    }

    // The records cannot be written: the health says so, and so do the metrics.
    void healthWithTheJournalFolderReadOnly() {
        ReadOnlyFolder folder;
        WatchedStation st(true, QStringLiteral("[Journal]\nDir=%1\n").arg(folder.path()).toUtf8());
        st.line.writeBytes(weightReply(1234));
        int status = 0;
        QVERIFY(waitUntil(
            [&] { return reasonsOf(st.health(status)) == QStringList{"journal not writable"}; }));
        QCOMPARE(status, 503);
        QCOMPARE(st.metric("kelvarin_journal_writable"), 0.0);
        QVERIFY(st.metric("kelvarin_journal_records_total{result=\"failed\"}") >= 1);
    }

    // The counters follow the line: polls, decoded replies, blocks that are no reply, the
    // lights' commands by source and outcome, and the HTTP answers themselves.
    void countersFollowTheLine() {
        WatchedStation st(true, "[Safety]\nExclusiveGreen=1\n");
        QVERIFY(waitUntil([&] { return st.metric("kelvarin_polls_total") >= 2; }));
        st.line.writeBytes(weightReply(1234));
        QVERIFY(waitUntil([&] { return st.metric("kelvarin_replies_decoded_total") == 1; }));
        st.line.writeBytes(CreatePacket(1, 0x2E, u"\x01"));
        QVERIFY(waitUntil([&] {
            return st.metric("kelvarin_frames_rejected_total{cause=\"short_reply\"}") == 1;
        }));
        st.line.writeBytes(QByteArray("\xFF\x21", 2));
        QVERIFY(waitUntil([&] {
            return st.metric("kelvarin_frames_rejected_total{cause=\"no_command\"}") == 1;
        }));
        QCOMPARE(st.metric("kelvarin_weight"), 12.34);
        QCOMPARE(st.metric("kelvarin_weight_current"), 1.0);

        QCOMPARE(st.get("/?SetTrafficState=1100").status, 409);
        QCOMPARE(st.get("/?SetTrafficState=1000").status, 200);
        QCOMPARE(st.metric("kelvarin_light_commands_total{source=\"http\",outcome=\"refused\"}"),
                 1.0);
        QCOMPARE(st.metric("kelvarin_light_commands_total{source=\"http\",outcome=\"sent\"}"), 1.0);
        QCOMPARE(st.metric("kelvarin_light_commands_total{source=\"start-up\",outcome=\"sent\"}"),
                 1.0);
        QCOMPARE(st.metric("kelvarin_http_responses_total{group=\"classic\",code=\"409\"}"), 1.0);
        QVERIFY(st.metric("kelvarin_http_request_duration_seconds_count{group=\"metrics\"}") >= 1);
        QVERIFY(st.metric("kelvarin_journal_records_total{result=\"written\"}") >= 3);
        QCOMPARE(st.metric("kelvarin_journal_writable"), 1.0);
    }
};

QTEST_GUILESS_MAIN(StationWatchTest)
#include "tst_station_watch.moc"
