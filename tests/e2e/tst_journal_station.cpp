// The journal as the real program keeps it, headless: keyed with [Journal] KeyFile (checked
// by the journal tool with and without the key, and against a chain made anew without it),
// a key file that cannot be used stopping the start, and one station at a time on a journal
// (a second one on the same settings file refused; a killed one blocking nothing).

#include "journal/JournalFiles.h"
#include "journal/JournalReader.h"
#include "journal/JournalRecord.h"
#include "support/Files.h"
#include "support/ProgramRun.h"
#include "support/RawHttp.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

// What a forger without the key can do: every record made anew with a plain SHA-256, each
// naming the hash of the one before.
void rehashAllWithoutKey(const QString& dir) {
    QByteArray prev = journalGenesisHash();
    for (const QString& name : journalFiles(dir)) {
        const QString path = QDir(dir).filePath(name);
        QByteArrayList lines = splitJournalLines(fileBytes(path)).lines;
        for (QByteArray& line : lines) {
            JournalRecord r = parseJournalLine(line).record;
            r.keyed = false;
            r.prev = prev;
            r.hash = journalHashOf(journalContent(r));
            prev = r.hash;
            line = journalLine(r);
        }
        writeFile(path, lines.join('\n') + '\n');
    }
}

} // namespace

class JournalStationTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    const QByteArray key = QByteArrayLiteral("the weighbridge's journal key, 40 bytes..");

    QString journalDir() const { return tmp.filePath(QStringLiteral("journal")); }

    // The program headless, the HTTP server on `port`, the journal in journalDir() and the
    // further [Journal] lines given.
    static void setUp(StationProcess& station, quint16 port, const QString& dir,
                      const QByteArray& journalLines = {}) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            station.unsetEnvironment(QString::fromLatin1(name));
        station.writeConfig(configText(
            {.netPort = port,
             .extra = "[Journal]\r\nDir=" + dir.toUtf8() + "\r\nKeepDays=0\r\n" + journalLines}));
        station.setArguments({QStringLiteral("--headless")});
    }

private Q_SLOTS:
    void init() {
        QVERIFY(tmp.isValid());
        QDir(journalDir()).removeRecursively();
    }

    // With a key file every record's hash is keyed, and the start record says so (never the
    // key); the tool passes the journal with the key, says it cannot fully check it without,
    // and finds the chain rewritten with plain hashes.
    void keyedJournal() {
        const QString keyFile = tmp.filePath(QStringLiteral("journal.key"));
        writeFile(keyFile, key + '\n');
        QVERIFY(QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner));
        const quint16 port = freePort();
        StationProcess station;
        setUp(station, port, journalDir(), "KeyFile=" + keyFile.toUtf8() + "\r\n");
        station.start();
        QVERIFY(waitListening(port));
        for (const QByteArray state : {"0100", "0101", "0000"}) // answered; no line to take them
            QVERIFY(statusOf(stationGet(port, "SetTrafficState=" + state)) != 0);
        QCOMPARE(station.stop(), 0);

        const QList<JournalRecord> records = readJournal(journalDir(), {}, 100);
        QVERIFY2(records.size() >= 5, qPrintable(QString::number(records.size())));
        for (const JournalRecord& r : records)
            QVERIFY(r.keyed);
        QCOMPARE(records.first().event, QStringLiteral("start"));
        QCOMPARE(records.first().facts.value(QStringLiteral("journal")),
                 JournalFact(QStringLiteral("keyed")));
        for (const QString& name : journalFiles(journalDir()))
            QVERIFY(!fileBytes(QDir(journalDir()).filePath(name)).contains(key.left(20)));
        QVERIFY(!station.output().contains(key.left(20)));

        const QString count = QString::number(records.size());
        ProgramRun run = journalTool({"verify", "--key-file", keyFile, journalDir()});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(
            run.output.startsWith(count + " records, chain intact\n" + count + " records keyed\n"),
            qPrintable(run.output));

        run = journalTool({"verify", journalDir()});
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.output.startsWith("keyed: " + count +
                                       " records, their links and numbers intact, but the hashes "
                                       "of " +
                                       count + " keyed records cannot be checked"),
                 qPrintable(run.output));
        QVERIFY(!run.output.contains("chain intact"));

        rehashAllWithoutKey(journalDir());
        QCOMPARE(journalTool({"verify", journalDir()}).exitCode, 0); // all a forger can pass
        run = journalTool({"verify", "--key-file", keyFile, journalDir()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.startsWith("the journal: no record is keyed with this key"),
                 qPrintable(run.output));
    }

    void refusedKeyFile_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("why");
        const int owner = int(QFile::ReadOwner | QFile::WriteOwner);
        QTest::newRow("missing") << QByteArray() << owner << "Cannot read the journal key file";
        QTest::newRow("too short")
            << QByteArray("short key\n") << owner << "holds fewer than 16 bytes";
        QTest::newRow("readable by every user")
            << key << int(owner | QFile::ReadGroup | QFile::ReadOther)
            << "can be read by every user (chmod o-r)";
    }

    // A key file that cannot be used stops the start: exit 1 saying why, no HTTP server, and
    // not one record written without the key.
    void refusedKeyFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, permissions);
        QFETCH(QString, why);
        const QString keyFile = tmp.filePath(QStringLiteral("refused.key"));
        QFile::remove(keyFile);
        if (!bytes.isEmpty()) {
            writeFile(keyFile, bytes);
            QVERIFY(QFile::setPermissions(keyFile, QFile::Permissions(permissions)));
        }
        const quint16 port = freePort();
        StationProcess station;
        setUp(station, port, journalDir(), "KeyFile=" + keyFile.toUtf8() + "\r\n");
        station.start();
        QVERIFY(station.waitForExit(15000));
        QCOMPARE(station.exitCode(), 1);
        const QString output = QString::fromUtf8(station.output());
        QVERIFY2(output.contains("The station does not start: [Journal] KeyFile cannot be used: "),
                 qPrintable(output));
        QVERIFY2(output.contains(keyFile) && output.contains(why), qPrintable(output));
        QVERIFY(connectionRefused(port));
        QVERIFY(journalFiles(journalDir()).isEmpty());
    }

    // A second station on the same settings file refuses to start (exit 1, saying which
    // process keeps the journal), and the first goes on; once the first is killed (kill -9)
    // the next start takes the journal, which verifies with only the runs that kept it.
    void secondStationRefused() {
        const quint16 port = freePort();
        StationProcess first;
        setUp(first, port, journalDir());
        first.setArguments({"--headless", "--config", first.appDir() + "/config.ini"});
        first.start();
        QVERIFY(waitListening(port));

        StationProcess second;
        setUp(second, freePort(), journalDir()); // its own file stays unused
        second.setArguments({"--headless", "--config", first.appDir() + "/config.ini"});
        second.start();
        QVERIFY(second.waitForExit(15000));
        QCOMPARE(second.exitCode(), 1);
        const QString output = QString::fromUtf8(second.output());
        QVERIFY2(output.contains(QStringLiteral("The station does not start: Another program "
                                                "keeps the journal in %1 (process %2)")
                                     .arg(journalDir())
                                     .arg(first.pid())),
                 qPrintable(output));
        QVERIFY(statusOf(stationGet(port, "SetTrafficState=1000")) != 0);

        QVERIFY(::kill(pid_t(first.pid()), SIGKILL) == 0);
        QVERIFY(first.waitForExit(5000));
        second.start();
        QVERIFY(waitListening(port));
        QVERIFY(statusOf(stationGet(port, "SetTrafficState=0001")) != 0);
        QCOMPARE(second.stop(), 0);

        const ProgramRun run = journalTool({"verify", journalDir()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QStringList starts;
        for (const JournalRecord& r : readJournal(journalDir(), {}, 100)) {
            if (r.event == u"start")
                starts << std::get<QString>(
                    r.facts.value(QStringLiteral("previousRun"), QString()));
        }
        QCOMPARE(starts, (QStringList{QString(), QStringLiteral("no stop")}));
    }
};

QTEST_GUILESS_MAIN(JournalStationTest)
#include "tst_journal_station.moc"
