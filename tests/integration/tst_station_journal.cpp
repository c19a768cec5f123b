// The station's journal of record: which records each source of a change, each line event
// and start and stop make, with the weight of the moment; a journal that cannot be written.

#include "journal/JournalReader.h"
#include "journal/JournalVerifier.h"
#include "protocol/WeightReply.h"
#include "station/RequestDoor.h"
#include "support/Files.h"
#include "support/StationOnLine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

QString journalOf(const StationOnLine& st) {
    return st.dir.file(QStringLiteral("journal"));
}

QList<JournalRecord> recordsOf(const StationOnLine& st) {
    return readJournal(journalOf(st), {}, 1000);
}

// "kind event source old>new delivery detail", the parts that apply.
QString summary(const JournalRecord& r) {
    QString text = journalKindName(r.kind) + u' ' + r.event;
    if (!r.source.isEmpty())
        text += u' ' + r.source;
    if (r.kind == JournalKind::Light)
        text += u' ' + r.oldState + u'>' + r.newState + u' ' + r.delivery;
    // The program's start and stop name the version, which the records below do not spell.
    const bool version =
        r.kind == JournalKind::Program && (r.event == u"start" || r.event == u"stop");
    if (!r.detail.isEmpty() && !version)
        text += u' ' + r.detail;
    return text;
}

QStringList summariesOf(const QList<JournalRecord>& records) {
    QStringList lines;
    for (const JournalRecord& r : records)
        lines << summary(r);
    return lines;
}

enum class Change { Button, ButtonPortClosed, Http, Disconnect, LineLost };

} // namespace

Q_DECLARE_METATYPE(Change)

class StationJournalTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Start-up and exit: the program's start, the line opened, the all-red push of
    // start-up; at exit the all-red of exit, the line closed, the program's stop. The
    // chain is whole.
    void startAndExit() {
        LineConfig config;
        config.autoOpen = true;
        StationOnLine st(config);
        const QString port = st.line.slavePath();
        st.station->shutdown();
        QCOMPARE(summariesOf(recordsOf(st)), (QStringList{"program start", "line opened " + port,
                                                          "light change start-up 0000>0000 Success",
                                                          "light change exit 0000>0000 Success",
                                                          "line closed " + port, "program stop"}));
        const QList<JournalRecord> records = recordsOf(st);
        QVERIFY(!records.first().detail.isEmpty());
        QCOMPARE(records.last().detail, records.first().detail);
        const JournalVerdict verdict = verifyJournal(journalOf(st));
        QVERIFY(verdict.intact());
        QCOMPARE(verdict.records, 6u);
    }

    void changeSources_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("records"); // after start-up's
        QTest::newRow("a light button")
            << Change::Button << QStringList{"light change button 2 0000>1000 Success"};
        QTest::newRow("a light button, the port closed")
            << Change::ButtonPortClosed
            << QStringList{"line closed PORT", "light change button 2 0000>1000 Port not "
                                               "connected"};
        QTest::newRow("HTTP") << Change::Http
                              << QStringList{"light change http 10.1.2.3 0000>0110 Success"};
        QTest::newRow("disconnect")
            << Change::Disconnect
            << QStringList{"light change button 2 0000>1000 Success",
                           "light change disconnect 1000>0000 Success", "line closed PORT"};
        QTest::newRow("the line lost") << Change::LineLost
                                       << QStringList{"light change button 2 0000>1000 Success",
                                                      "line closed PORT", "line lost PORT LOST"};
    }

    // Each source of a change makes the record described, with the weight of the moment.
    void changeSources() {
        QFETCH(Change, change);
        QFETCH(QStringList, records);
        LineConfig config;
        config.autoOpen = true;
        config.weightKeys = "StableMs=0\n"; // settled at the first reply
        StationOnLine st(config);
        Station& station = *st.station;
        for (int i = 0; i < 3; ++i)
            station.indicator().bytesIn(buildWeightReply(1, 43210));
        const qsizetype before = recordsOf(st).size();
        QCOMPARE(before, 3);

        switch (change) {
        case Change::Button:
            station.pressLightButton(2);
            break;
        case Change::ButtonPortClosed:
            station.serialLine().close();
            station.pressLightButton(2);
            break;
        case Change::Http: {
            HttpRequestInfo request;
            request.method = QStringLiteral("GET");
            request.params = QStringList{QStringLiteral("SetTrafficState=0110")};
            request.peer = QStringLiteral("10.1.2.3");
            HttpAnswer answer;
            station.requests().handle(request, HttpReply([&answer](HttpAnswer a) { answer = a; }));
            QTRY_COMPARE(answer.text, QStringLiteral("Success"));
            break;
        }
        case Change::Disconnect:
            station.pressLightButton(2);
            station.disconnectLine();
            break;
        case Change::LineLost:
            station.pressLightButton(2);
            st.line.closeMaster();
            QVERIFY(waitUntil([&] { return !station.serialLine().isOpen(); }));
            QVERIFY(waitUntil([&] { return recordsOf(st).size() == before + 3; }));
            break;
        }
        // A light change is recorded once the line has taken its command.
        QVERIFY(waitUntil([&] { return recordsOf(st).size() >= before + records.size(); }));
        const QList<JournalRecord> all = recordsOf(st);
        QStringList got = summariesOf(all.mid(before));
        QString lostText;
        for (const JournalRecord& r : all) {
            if (r.event == u"lost")
                lostText = r.detail;
        }
        for (QString& line : records)
            line.replace("PORT", st.line.slavePath()).replace("LOST", lostText);
        QCOMPARE(got, records);
        if (change == Change::LineLost)
            QVERIFY(!lostText.isEmpty());

        // The weight of the moment rides on each record.
        const JournalRecord& first = all.at(before);
        QCOMPARE(first.weight.value, 432.1);
        QCOMPARE(first.weight.seq, 3u);
        QCOMPARE(first.weight.current, change != Change::ButtonPortClosed);
        QCOMPARE(first.weight.stable, first.weight.current);
        QVERIFY(first.weight.ageMs.has_value() == (change != Change::ButtonPortClosed));
        QVERIFY(verifyJournal(journalOf(st)).intact());
    }

    // AutoOpen on a port that comes later: start-up's push missed the lights, the line is
    // restored, and the reconnect push sends them what the panel shows.
    void reconnectPush() {
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("ttyWEIGH"));
        LineConfig config;
        config.autoOpen = true;
        config.port = link;
        config.timings.reconnectIntervalMs = 20;
        StationOnLine st(config);
        QVERIFY(QFile::link(st.line.slavePath(), link));
        QVERIFY(waitUntil([&] { return st.station->serialLine().isOpen(); }));
        QCOMPARE(summariesOf(recordsOf(st)),
                 (QStringList{"program start", "light change start-up 0000>0000 Port not connected",
                              "line restored " + link,
                              "light change reconnect push 0000>0000 Success"}));
    }

    // A journal that cannot be written: one log line, and the station goes on; one line
    // again when it can be written again.
    void unwritableJournalGoesOn() {
        QTemporaryDir tmp;
        const QString blocker = tmp.filePath("plain");
        writeFile(blocker, "x");
        LineConfig config;
        config.autoOpen = true;
        config.extra = QStringLiteral("[Journal]\nDir=%1/journal\n").arg(blocker).toUtf8();
        StationOnLine st(config);
        Station& station = *st.station;
        QVERIFY(st.view.messages.isEmpty());
        station.pressLightButton(2);
        station.pressLightButton(1);
        QCOMPARE(station.lights().state().toStateString(), QStringLiteral("0000"));
        const QStringList failures =
            st.log().filter(QStringLiteral("Журнал не записан: Cannot create the journal folder "));
        QCOMPARE(failures.size(), 1);

        QVERIFY(QFile::remove(blocker));
        station.pressLightButton(2);
        QCOMPARE(st.log().filter(QStringLiteral("Журнал снова записывается")).size(), 1);
        const QList<JournalRecord> records = readJournal(blocker + "/journal", {}, 10);
        QCOMPARE(summariesOf(records), QStringList{"light change button 2 0000>1000 Success"});
    }
};

QTEST_GUILESS_MAIN(StationJournalTest)
#include "tst_station_journal.moc"
