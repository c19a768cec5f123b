// The journal of record through a crash: the program killed (SIGKILL) while it switches the
// lights as fast as HTTP clients ask; the journal then verifies, with at most a torn last
// line, and the program started again goes on with the chain (a "torn" record naming the cut
// line first, when there is one).

#include "journal/JournalReader.h"
#include "support/RawHttp.h"
#include "support/SimulatorProcess.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

struct Verdict {
    int exitCode = -1;
    QString text;
};

Verdict verify(const QString& dir) {
    QProcess tool;
    tool.start(QStringLiteral(KELVARIN_JOURNAL_TOOL), {QStringLiteral("verify"), dir});
    Verdict v;
    if (tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit) {
        v.exitCode = tool.exitCode();
        v.text = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    }
    return v;
}

// The number of records of an intact verdict; -1 when it is not one.
int recordCount(const Verdict& v) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+) records, chain intact\n")).match(v.text);
    return v.exitCode == 0 && m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

class JournalCrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedWhileSwitching() {
        Simulator sim;
        const QString line = startSimulator(sim, {});
        QVERIFY(!line.isEmpty());
        const quint16 port = freePort();
        StationProcess station;
        station.writeConfig(configText({.port = line, .autoOpen = true, .netPort = port}));
        station.setArguments({QStringLiteral("--headless")});
        station.start();
        QVERIFY(waitListening(port));
        const QString journal = QDir(station.workDir()).filePath(QStringLiteral("journal"));

        // Two clients switch light 2 to and fro as fast as the answers come.
        std::atomic<bool> stop = false;
        std::atomic<int> answered = 0;
        const auto client = [&](const QByteArray& query) {
            while (!stop) {
                if (statusOf(stationGet(port, query, 2s)) == 200)
                    ++answered;
            }
        };
        std::thread green(client, QByteArray("SetTrafficState=0100"));
        std::thread red(client, QByteArray("SetTrafficState=0000"));
        QTRY_VERIFY_WITH_TIMEOUT(answered >= 50, 20000);
        QVERIFY(::kill(pid_t(station.pid()), SIGKILL) == 0);
        QVERIFY(station.waitForExit(5000));
        stop = true;
        green.join();
        red.join();

        const Verdict afterKill = verify(journal);
        const int records = recordCount(afterKill);
        QVERIFY2(records >= 50, qPrintable(afterKill.text));
        // At most one torn line, the last of the newest file.
        const QStringList torn =
            afterKill.text.split(u'\n').filter(QStringLiteral(": torn (a write cut short"));
        QVERIFY2(torn.size() <= 1, qPrintable(afterKill.text));
        QVERIFY(readJournal(journal, {}, records).last().event != u"stop");

        // Started again, the program goes on with the chain: its start, the line, start-up's
        // all red, a change, and at the end exit's all red, the line closed, its stop.
        station.start();
        QVERIFY(waitListening(port));
        QCOMPARE(bodyOf(stationGet(port, "SetTrafficState=0001")), QByteArray("Success"));
        QCOMPARE(station.stop(), 0);
        const Verdict afterRestart = verify(journal);
        const int tornNotes = int(torn.size());
        QCOMPARE(recordCount(afterRestart), records + tornNotes + 7);
        QCOMPARE(afterRestart.text.split(u'\n').filter(QStringLiteral(": torn (")), torn);
        QStringList events;
        for (const JournalRecord& r : readJournal(journal, {.time = {}, .seq = records}, 100))
            events << r.event + u' ' + r.source + u' ' + r.newState;
        QStringList expected{"start  ",
                             "opened " + line + " ",
                             "change start-up 0000",
                             "change http 127.0.0.1 0001",
                             "change exit 0000",
                             "closed " + line + " ",
                             "stop  "};
        if (tornNotes > 0)
            expected.prepend("torn journal ");
        QCOMPARE(events, expected);
    }
};

QTEST_GUILESS_MAIN(JournalCrashTest)
#include "tst_journal_crash.moc"
