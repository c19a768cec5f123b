// The program watched like a service: the service manager's notifications through a real
// notification socket (READY, STATUS, WATCHDOG while the program runs and none while it is
// stopped, STOPPING), and GET /metrics checked by promtool and scraped by a real Prometheus
// whose query API sees the counters move with the line simulator's traffic.

#include "support/RawHttp.h"
#include "support/SimulatorProcess.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kelvarin::test;

namespace {

// The service manager's end of the notification protocol: a datagram socket whose path goes
// to the program in NOTIFY_SOCKET.
class NotifyListener {
public:
    NotifyListener() {
        path_ = dir_.filePath(QStringLiteral("notify"));
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path_);
        std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~NotifyListener() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    QString path() const { return path_; }

    // Every message that comes within `ms`.
    QList<QByteArray> receive(int ms) {
        QList<QByteArray> messages;
        QDeadlineTimer deadline(ms);
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int left = int(std::max<qint64>(0, deadline.remainingTime()));
            if (::poll(&p, 1, left) <= 0)
                return messages;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0)
                messages << QByteArray(buffer, n);
        }
    }
    // Waits up to `ms` for a message containing `text`; `seen` collects every message.
    bool waitFor(const QByteArray& text, QList<QByteArray>& seen, int ms = 20000) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            for (const QByteArray& message : receive(100)) {
                seen << message;
                if (message.contains(text))
                    return true;
            }
        }
        return false;
    }

private:
    QTemporaryDir dir_;
    QString path_;
    int fd_ = -1;
};

qsizetype countContaining(const QList<QByteArray>& messages, const QByteArray& text) {
    return std::count_if(messages.begin(), messages.end(),
                         [&](const QByteArray& m) { return m.contains(text); });
}

// The station on the line simulator, headless, with its server on a free port.
struct RunningStation {
    Simulator sim;
    StationProcess station;
    quint16 port = freePort();
    QString line;

    bool start(const QStringList& simArguments = {}) {
        line = startSimulator(sim, simArguments);
        if (line.isEmpty())
            return false;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            station.unsetEnvironment(QString::fromLatin1(name));
        station.writeConfig(configText({.port = line, .autoOpen = true, .netPort = port}));
        station.setArguments({QStringLiteral("--headless")});
        station.start();
        return true;
    }
};

QByteArray get(quint16 port, const QByteArray& target) {
    return exchange("127.0.0.1", port,
                    "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                    10s);
}

// A real Prometheus server scraping the station every second, on a free port, with a
// temporary configuration and storage.
class Prometheus {
public:
    explicit Prometheus(quint16 target) : port_(freePort()) {
        QFile config(dir_.filePath(QStringLiteral("prometheus.yml")));
        if (config.open(QIODevice::WriteOnly))
            config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                        "scrape_configs:\n  - job_name: kelvarin\n"
                                        "    static_configs:\n"
                                        "      - targets: ['127.0.0.1:%1']\n")
                             .arg(target)
                             .toUtf8());
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(dir_.filePath(QStringLiteral("prometheus.log")));
        process_.start(QStringLiteral("prometheus"),
                       {QStringLiteral("--config.file=") + config.fileName(),
                        QStringLiteral("--storage.tsdb.path=") + dir_.filePath("data"),
                        QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_)});
    }
    ~Prometheus() {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    quint16 port() const { return port_; }
    QByteArray log() const {
        QFile file(dir_.filePath(QStringLiteral("prometheus.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().right(3000) : QByteArray();
    }
    // The value of an instant query that gives one series; NaN when it gives none.
    double query(const QByteArray& expression) const {
        const QByteArray answer =
            get(port_, "/api/v1/query?query=" + QUrl::toPercentEncoding(expression));
        const QJsonArray result =
            QJsonDocument::fromJson(bodyOf(answer)).object()["data"].toObject()["result"].toArray();
        if (result.size() != 1)
            return std::numeric_limits<double>::quiet_NaN();
        return result[0].toObject()["value"].toArray()[1].toString().toDouble();
    }

private:
    QTemporaryDir dir_;
    quint16 port_;
    QProcess process_;
};

} // namespace

class WatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // READY once it listens, with a status line; WATCHDOG twice a watchdog interval while
    // the program runs; none while it is stopped (SIGSTOP), again once it goes on; and
    // STOPPING at SIGTERM.
    void notifiesTheServiceManager() {
        NotifyListener manager;
        QVERIFY(manager.ok());
        RunningStation run;
        run.station.setEnvironment(QStringLiteral("NOTIFY_SOCKET"), manager.path());
        run.station.setEnvironment(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
        QVERIFY(run.start({QStringLiteral("--weight"), QStringLiteral("12.34")}));

        QList<QByteArray> seen;
        QVERIFY2(manager.waitFor("READY=1", seen), qPrintable(run.station.output()));
        // It listens by then.
        QCOMPARE(statusOf(get(run.port, "/api/health")) != 0, true);
        QVERIFY(seen.last().contains("STATUS=line "));
        QVERIFY2(manager.waitFor("weight 12", seen), seen.join(" | ").constData());
        const QByteArray status = seen.last();
        QVERIFY2(status.contains("STATUS=line open, weight 12") &&
                     status.contains(" current, lights 0000"),
                 status.constData());

        seen.clear();
        QDeadlineTimer enough(20000);
        while (countContaining(seen, "WATCHDOG=1") < 4 && !enough.hasExpired())
            seen << manager.receive(200);
        QVERIFY2(countContaining(seen, "WATCHDOG=1") >= 4, seen.join(" | ").constData());

        // Stopped: the main loop does not turn, and no message comes.
        QCOMPARE(::kill(pid_t(run.station.pid()), SIGSTOP), 0);
        manager.receive(300); // one sent just before the stop
        const QList<QByteArray> whileStopped = manager.receive(3000);
        QCOMPARE(countContaining(whileStopped, "WATCHDOG=1"), 0);
        QCOMPARE(::kill(pid_t(run.station.pid()), SIGCONT), 0);
        seen.clear();
        QVERIFY(manager.waitFor("WATCHDOG=1", seen));

        run.station.terminate();
        QVERIFY(manager.waitFor("STOPPING=1", seen));
        QVERIFY(run.station.waitForExit(10000));
        QCOMPARE(run.station.exitCode(), 0);
    }

    // Without a service manager nothing is sent and nothing changes: the program runs and
    // answers as ever (a NOTIFY_SOCKET left unset).
    void runsWithoutAServiceManager() {
        RunningStation run;
        run.station.unsetEnvironment(QStringLiteral("NOTIFY_SOCKET"));
        run.station.setEnvironment(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
        QVERIFY(run.start());
        QVERIFY(waitListening(run.port));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(get(run.port, "/api/health")), 200, 10000);
        QCOMPARE(run.station.stop(), 0);
    }

    // promtool finds nothing to complain of, and a real Prometheus scrapes the station: its
    // query API gives the counters, which move with the simulator's traffic.
    void scrapedByPrometheus() {
        RunningStation run;
        QVERIFY(run.start({QStringLiteral("--weight"), QStringLiteral("12.34")}));
        QVERIFY(waitListening(run.port));
        QTRY_VERIFY_WITH_TIMEOUT(
            bodyOf(get(run.port, "/metrics")).contains("\nkelvarin_weight_current 1\n"), 10000);
        QCOMPARE(bodyOf(get(run.port, "/?SetTrafficState=0101")), QByteArray("Success"));

        const QByteArray answer = get(run.port, "/metrics");
        QCOMPARE(statusOf(answer), 200);
        QVERIFY(answer.contains("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
        const QByteArray text = bodyOf(answer);
        QVERIFY(
            text.contains("\nkelvarin_light_commands_total{source=\"http\",outcome=\"sent\"} 1\n"));
        QVERIFY(text.contains("\nkelvarin_line_open 1\n"));
        QVERIFY(text.contains("\nkelvarin_weight 12.34\n"));
        QProcess promtool;
        promtool.setProcessChannelMode(QProcess::MergedChannels);
        promtool.start(QStringLiteral("promtool"),
                       {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(promtool.waitForStarted(10000));
        promtool.write(text);
        promtool.closeWriteChannel();
        QVERIFY(promtool.waitForFinished(30000));
        const QByteArray said = promtool.readAll();
        QVERIFY2(promtool.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());

        Prometheus prometheus(run.port);
        QVERIFY2(waitListening(prometheus.port(), 30s), prometheus.log().constData());
        QTRY_COMPARE_WITH_TIMEOUT(prometheus.query("up{job=\"kelvarin\"}"), 1.0, 30000);
        double first = 0;
        QTRY_VERIFY_WITH_TIMEOUT((first = prometheus.query("kelvarin_replies_decoded_total")) > 0,
                                 30000);
        // The simulator answers every poll: a later scrape sees more.
        QTRY_VERIFY_WITH_TIMEOUT(prometheus.query("kelvarin_replies_decoded_total") > first + 2,
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(prometheus.query("kelvarin_polls_total") > first, 30000);
        QCOMPARE(prometheus.query("kelvarin_weight_current"), 1.0);
        QVERIFY(prometheus.query("kelvarin_http_responses_total{group=\"metrics\",code=\"200\"}") >=
                1);
        QCOMPARE(run.station.stop(), 0);
    }

    // The scrape job and the alert rules README offers are what Prometheus takes.
    void readmeExamplesAreValid() {
        QFile readme(QStringLiteral(KELVARIN_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QByteArray text = readme.readAll();
        const qsizetype section = text.indexOf("## Watching the station");
        QVERIFY(section >= 0);
        QTemporaryDir dir;
        int blocks = 0;
        for (qsizetype at = text.indexOf("```yaml\n", section); at >= 0 && blocks < 2;
             at = text.indexOf("```yaml\n", at + 1), ++blocks) {
            const qsizetype start = at + 8;
            const QByteArray yaml = text.mid(start, text.indexOf("```", start) - start);
            const bool rules = yaml.startsWith("groups:");
            const QString path = dir.filePath(rules ? "rules.yml" : "prometheus.yml");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(yaml);
            file.close();
            QProcess promtool;
            promtool.setProcessChannelMode(QProcess::MergedChannels);
            promtool.start(QStringLiteral("promtool"),
                           {QStringLiteral("check"), rules ? "rules" : "config", path});
            QVERIFY(promtool.waitForFinished(30000));
            QVERIFY2(promtool.exitCode() == 0, promtool.readAll().constData());
        }
        QCOMPARE(blocks, 2);
    }
};

QTEST_GUILESS_MAIN(WatchTest)
#include "tst_watch.moc"
