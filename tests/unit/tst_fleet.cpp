// The office program's parts without a broker: topics, the board's alarms, the HTTP table
// and the journal copies (checked with the journal's own verifier against a journal the
// station's writer made).

#include "FleetApi.h"
#include "FleetBoard.h"
#include "FleetService.h"
#include "FleetSettings.h"
#include "FleetTopics.h"
#include "JournalCopy.h"
#include "StationGate.h"
#include "WeighingIndex.h"
#include "core/IniFile.h"
#include "journal/JournalFiles.h"
#include "journal/JournalVerifier.h"
#include "journal/JournalWriter.h"
#include "journal/WeighingKey.h"
#include "journal/Weighings.h"
#include "support/Files.h"
#include "support/Journals.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;
using namespace kelvarin::fleet;
using namespace kelvarin::test;

namespace {

// Runs the office program's parts in one process, with temporary directories and a callback that
// just returns true where messages would go out. Station messages reach a FleetBoard directly or
// through FleetService::takeMessage, and the tests read back its alarms, records and weighings, or
// the JSON made from them. Journal lines come from the station's own writer and go through
// JournalCopy::take, whose outcome is then handed to the board, so the copy's decision and the
// alarm it leads to are checked as a pair. The board gets its time as an argument, which lets the
// tests place alarms to the second.
const StationId One{QStringLiteral("north"), QStringLiteral("bridge1")};
// The zero point for board times and weighings. It lies one minute after the default changedAt of
// status(), so a default status describes a change already in the past.
const QDateTime T0(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC);

// Writes the JSON by hand, as a station would publish it. The arguments go in unescaped, so a
// quote or backslash in them would break the document. `line` and `current` are the two values the
// line and stale alarms follow.
QByteArray status(const char* line, bool current, const char* source = "button 1",
                  const char* changedAt = "2026-01-05T07:59:00.000Z") {
    return QByteArray(R"({"weight":{"value":12.5,"text":"12,5","current":)") +
           (current ? "true" : "false") + R"(,"stable":true},"lights":{"state":"0100","source":")" +
           source + R"(","changedAt":")" + changedAt + R"("},"line":{"state":")" + line + R"("}})";
}

// The station must already be on the board, as the result of find is used unchecked. Kinds come
// out in the order the board holds its alarms, so a comparison with {"line", "stale"} checks that
// order too.
QStringList activeAlarms(const FleetBoard& board, const StationId& id) {
    QStringList kinds;
    for (const Alarm& a : board.find(id)->alarms) {
        if (a.active())
            kinds << alarmKindName(a.kind);
    }
    return kinds;
}

// A weighing signed with `key`, as the station registers it.
RegisteredWeighing signedWeighing(const WeighingKey& key, std::uint64_t id, const QString& ref,
                                  const QString& vehicle) {
    // Every figure follows from the id, so weighings differ and stay predictable: id 3 gives
    // 08:03, 1003 kg and reading 30.
    RegisteredWeighing w;
    w.id = id;
    w.time = T0.addSecs(qint64(id) * 60);
    w.value = 1000 + double(id);
    w.text = QString::number(w.value);
    w.unit = QStringLiteral("kg");
    w.stable = true;
    w.ref = ref;
    w.vehicle = vehicle;
    w.source = QStringLiteral("api 10.0.0.7");
    w.reading = id * 10;
    // Signed last, because the signed text is made from the fields above. A test that changes the
    // value after this point gets a weighing whose signature no longer fits.
    w.signature = key.sign(weighingSignedText(w)).toBase64();
    return w;
}

// Finds the last alarm of the kind in the list, ended or still active, or null when there is none.
// The pointer leads into the board's own list, so read it before the board is changed again.
const Alarm* lastAlarm(const FleetBoard& board, const StationId& id, AlarmKind kind) {
    const Alarm* found = nullptr;
    for (const Alarm& a : board.find(id)->alarms) {
        if (a.kind == kind)
            found = &a;
    }
    return found;
}

// `auth` is the whole header value, scheme included, such as "Bearer s3cret". Left out, it stands
// for a request that brings no token.
HttpRequestInfo put(const QString& path, const QByteArray& body, const QByteArray& auth = {}) {
    HttpRequestInfo r;
    r.method = QStringLiteral("PUT");
    r.path = path;
    r.body = body;
    r.contentType = "application/json";
    r.authorization = auth;
    r.peer = QStringLiteral("127.0.0.1");
    return r;
}

// The station's journal lines, as its writer wrote them, in order across its day files.
QByteArrayList journalLines(const QString& dir) {
    QByteArrayList lines;
    // The tests count on the position in this list: with a journal that starts at record 1,
    // lines[i] holds record i + 1, so lines[4] is record 5.
    for (const QString& name : journalFiles(dir))
        lines << splitJournalLines(fileBytes(QDir(dir).filePath(name))).lines;
    return lines;
}

} // namespace

class FleetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void topics_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("kind");
        const int other = int(StationTopic::Other);
        QTest::newRow("online") << "kv/north/b1/online" << true << "north/b1"
                                << int(StationTopic::Online);
        QTest::newRow("status") << "kv/north/b1/status" << true << "north/b1"
                                << int(StationTopic::Status);
        QTest::newRow("journal") << "kv/s/b/journal" << true << "s/b" << int(StationTopic::Journal);
        QTest::newRow("result") << "kv/s/b/cmd/lights/result" << true << "s/b"
                                << int(StationTopic::LightsResult);
        // A topic under a station that is none of the known kinds still parses and names its
        // station; the kind Other tells the caller there is nothing to read. A command is such a
        // topic, while its result has a kind of its own.
        QTest::newRow("command") << "kv/s/b/cmd/lights" << true << "s/b" << other;
        // The part after the station must match as a whole: "online/x" is not taken for "online".
        QTest::newRow("deeper") << "kv/s/b/online/x" << true << "s/b" << other;
        // The root is compared as a full topic level, so "kv" does not match "kvx" although the
        // text begins the same way.
        QTest::newRow("other root") << "kvx/s/b/online" << false << "" << other;
        QTest::newRow("no leaf") << "kv/s/b" << false << "" << other;
        // An empty level would make a station id with no site in it, so the topic is refused
        // rather than parsed as Other.
        QTest::newRow("empty site") << "kv//b/online" << false << "" << other;
    }
    void topics() {
        QFETCH(QString, topic);
        QFETCH(bool, parsed);
        const std::optional<ParsedTopic> p = parseStationTopic(u"kv", topic);
        QCOMPARE(p.has_value(), parsed);
        // Rows that do not parse have no id or kind to compare; their key and kind columns are
        // fillers.
        if (parsed) {
            QFETCH(QString, key);
            QFETCH(int, kind);
            QCOMPARE(p->id.key(), key);
            QCOMPARE(int(p->topic), kind);
        }
    }

    // Offline by the last will and back, the line, and a weight that stays not current:
    // each alarm begins once, ends with the condition, and keeps its times.
    void alarmsBeginAndEnd() {
        // The first option is the time in milliseconds a weight may stay not current. Below, the
        // weight stops being current at second 11, so the alarm is due at 21 and not at 20.
        FleetBoard board(BoardOptions{10000, 10});
        QVERIFY(board.setOnline(One, "true", T0));
        QVERIFY(board.setStatus(One, status("open", true), T0));
        QCOMPARE(activeAlarms(board, One), QStringList());

        QVERIFY(board.setOnline(One, "false", T0.addSecs(5)));
        QCOMPARE(activeAlarms(board, One), QStringList{"offline"});
        // The return value tells whether the board has something new to show, so a repeated
        // message gives false and leaves the running alarm's begin at second 5.
        QVERIFY(!board.setOnline(One, "false", T0.addSecs(6))); // the same again: no news
        QVERIFY(board.setOnline(One, "true", T0.addSecs(9)));
        const Alarm* offline = lastAlarm(board, One, AlarmKind::Offline);
        QCOMPARE(offline->begin, T0.addSecs(5));
        QCOMPARE(offline->end, T0.addSecs(9));

        // "reconnecting" and "closed" are both not open. The second status therefore carries on
        // the alarm the first one began, which is why its begin is checked to be second 10 further
        // down, not 11.
        board.setStatus(One, status("reconnecting", true), T0.addSecs(10));
        board.setStatus(One, status("closed", false), T0.addSecs(11));
        QCOMPARE(activeAlarms(board, One), QStringList{"line"});
        QVERIFY(board.tick(T0.addSecs(20)).isEmpty()); // 9 s not current: not yet
        QCOMPARE(board.tick(T0.addSecs(21)), QList<StationId>{One});
        QCOMPARE(activeAlarms(board, One), (QStringList{"line", "stale"}));
        // The alarm begins when the weight stopped being current, not when tick noticed it: second
        // 11, though it was raised at 21.
        QCOMPARE(lastAlarm(board, One, AlarmKind::WeightStale)->begin, T0.addSecs(11));
        QVERIFY(board.tick(T0.addSecs(30)).isEmpty()); // raised once

        // One good status ends both alarms at once, without waiting for a tick. The ended alarms
        // stay in the list, so their times can still be read.
        board.setStatus(One, status("open", true), T0.addSecs(40));
        QCOMPARE(activeAlarms(board, One), QStringList());
        QCOMPARE(lastAlarm(board, One, AlarmKind::LineNotOpen)->begin, T0.addSecs(10));
        QCOMPARE(lastAlarm(board, One, AlarmKind::WeightStale)->end, T0.addSecs(40));

        // An offline station's last word on its weight is not an alarm of its own.
        board.setStatus(One, status("open", false), T0.addSecs(50));
        // The station goes offline one second after its weight stopped being current, well before
        // the ten seconds are over. At second 100 they are long past, yet tick raises nothing,
        // since offline already says why there is no weight.
        board.setOnline(One, "false", T0.addSecs(51));
        QVERIFY(board.tick(T0.addSecs(100)).isEmpty());
        QCOMPARE(activeAlarms(board, One), QStringList{"offline"});
    }

    void lastChangeIsTheNewest() {
        FleetBoard board;
        // Each of the three statuses arrives at T0, so the time of arrival cannot settle which
        // change is newest: changedAt inside the message has to. 08:00:01 holds against 07:00:00
        // and then gives way to 08:00:02.
        board.setStatus(One, status("open", true, "api 10.0.0.7", "2026-01-05T08:00:01.000Z"), T0);
        QCOMPARE(board.find(One)->lastChange->source, QStringLiteral("api 10.0.0.7"));
        // An older status (a retained one, seen late) does not take it back.
        board.setStatus(One, status("open", true, "button 2", "2026-01-05T07:00:00.000Z"), T0);
        QCOMPARE(board.find(One)->lastChange->source, QStringLiteral("api 10.0.0.7"));
        board.setStatus(One, status("open", true, "mqtt office", "2026-01-05T08:00:02.000Z"), T0);
        QCOMPARE(board.find(One)->lastChange->time, QStringLiteral("2026-01-05T08:00:02.000Z"));
    }

    void api_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("auth");
        QTest::addColumn<int>("status");
        const QString lights = QStringLiteral("/api/fleet/north/bridge1/lights");
        const QByteArray good = R"({"state":"0101"})";
        // Status 0 in this table means no answer yet: the request is accepted and route gives back
        // a command instead. The other rows expect that HTTP status.
        QTest::newRow("sent") << lights << good << QByteArray("Bearer s3cret") << 0;
        // %6F is the letter o, so the path names the site "north" only after decoding. The scheme
        // is written in small letters here, since its case does not matter in HTTP.
        QTest::newRow("names decoded")
            << "/api/fleet/n%6Frth/bridge1/lights" << good << QByteArray("bearer s3cret") << 0;
        QTest::newRow("unknown station")
            << "/api/fleet/north/nope/lights" << good << QByteArray("Bearer s3cret") << 404;
        QTest::newRow("unknown site")
            << "/api/fleet/south/bridge1/lights" << good << QByteArray("Bearer s3cret") << 404;
        // A 2 is not a light's state, so the value is refused with 400 before a command is made,
        // although its length is right.
        QTest::newRow("bad value")
            << lights << QByteArray(R"({"state":"0121"})") << QByteArray("Bearer s3cret") << 400;
        QTest::newRow("no state") << lights << QByteArray(R"({"lights":"0101"})")
                                  << QByteArray("Bearer s3cret") << 400;
        QTest::newRow("wrong token") << lights << good << QByteArray("Bearer nope") << 401;
        QTest::newRow("no token") << lights << good << QByteArray() << 401;
        // bridge2 is on the board but offline. That is 503, a state that may pass, as against 404
        // for a station the board does not know.
        QTest::newRow("offline") << "/api/fleet/north/bridge2/lights" << good
                                 << QByteArray("Bearer s3cret") << 503;
        QTest::newRow("no such path")
            << "/api/fleet/north/bridge1/weight" << good << QByteArray("Bearer s3cret") << 404;
    }
    void api() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, auth);
        QFETCH(int, status);
        FleetBoard board;
        board.setOnline(One, "true", T0);
        board.setOnline({QStringLiteral("north"), QStringLiteral("bridge2")}, "false", T0);
        // route comes back with a command or an answer as data, so the test needs no broker to see
        // what would be sent on. bridge2 is set offline above so that the table can tell a known
        // station that cannot be reached from an unknown one.
        const FleetRouted routed =
            route(put(path, body, auth), ApiContext{board, QStringLiteral("s3cret"), 7, true});
        if (status == 0) {
            QVERIFY(routed.command);
            QCOMPARE(routed.command->id, One);
            QCOMPARE(routed.command->state, QStringLiteral("0101"));
        } else {
            QVERIFY(!routed.command);
            QCOMPARE(routed.answer.status, status);
            // The refusals share one form, a JSON object with an "error" member, so a client can
            // show the reason whatever the status was.
            QVERIFY(QJsonDocument::fromJson(routed.answer.body).object().contains("error"));
        }
    }

    void fleetListsStationsWithStatusAsPublished() {
        FleetBoard board;
        board.setOnline(One, "true", T0);
        board.setStatus(One, status("closed", true), T0);
        HttpRequestInfo get;
        get.method = QStringLiteral("GET");
        get.path = QStringLiteral("/api/fleet");
        // The third value of the context comes out again as "eventId" in the list. A client can
        // then follow the events from that number on and miss nothing between the list and the
        // stream.
        const FleetRouted routed = route(get, ApiContext{board, {}, 42, true});
        QCOMPARE(routed.answer.status, 200);
        const QJsonObject fleet = QJsonDocument::fromJson(routed.answer.body).object();
        QCOMPARE(fleet.value("eventId").toInt(), 42);
        const QJsonObject s = fleet.value("stations").toArray().at(0).toObject();
        QCOMPARE(s.value("site").toString(), One.site);
        QCOMPARE(s.value("station").toString(), One.station);
        QCOMPARE(s.value("online").toBool(), true);
        // Compared as parsed objects, so the order of members and the blanks do not matter, but a
        // member dropped, renamed or added on the way through the board would show.
        QCOMPARE(s.value("status").toObject(),
                 QJsonDocument::fromJson(status("closed", true)).object());
        QCOMPARE(s.value("lastChange").toObject().value("source").toString(), "button 1");
        const QJsonObject alarm = s.value("alarms").toArray().at(0).toObject();
        QCOMPARE(alarm.value("kind").toString(), "line");
        QCOMPARE(alarm.value("begin").toString(), "2026-01-05T08:00:00.000Z");
        // An alarm that still runs has "end" as null, not as an empty text or a missing time. The
        // line is "closed" from the first status on, so the alarm begins at T0.
        QVERIFY(alarm.value("end").isNull());
    }

    // The office page keeps out of other sites' frames and keeps its type, as the panel does.
    void pageKeepsOutOfFrames() {
        HttpRequestInfo get;
        get.method = QStringLiteral("GET");
        get.path = QStringLiteral("/fleet");
        // The page is answered without a board, as it holds no station data of its own. The result
        // is optional: a request that belongs to the board's table would have to go on to route.
        const std::optional<HttpAnswer> page = answerWithoutBoard(get, BrowserRules());
        QVERIFY(page && page->body.contains("<script>"));
        // The map makes the headers easy to look up, but keeps just one value for a name: were a
        // header sent twice, the later one would be the one checked.
        QMap<QByteArray, QByteArray> fields;
        for (const auto& [name, value] : page->headers)
            fields.insert(name, value);
        QCOMPARE(fields.value("X-Frame-Options"), QByteArray("DENY"));
        QCOMPARE(fields.value("X-Content-Type-Options"), QByteArray("nosniff"));
        QVERIFY(fields.value("Content-Security-Policy").contains("frame-ancestors 'none'"));
        // The policy admits the page's inline script by its hash. The hash covers the script's
        // exact bytes, so it has to change along with the script, or the browser will not run it.
        QVERIFY(fields.value("Content-Security-Policy").contains("'sha256-"));
    }

    void resultCarriesTheStationsStatus_data() {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<int>("status");
        QTest::newRow("done") << QByteArray(R"({"id":"a","status":200,"error":""})") << 200;
        QTest::newRow("conflict") << QByteArray(R"({"id":"a","status":409,"error":"x"})") << 409;
        // An unreadable result, or one without a status, becomes 502: the office got the request
        // right but the station behind it gave no usable reply. A status the station did give is
        // passed on, 409 included.
        QTest::newRow("garbage") << QByteArray("{") << 502;
        QTest::newRow("no status") << QByteArray(R"({"id":"a"})") << 502;
    }
    void resultCarriesTheStationsStatus() {
        QFETCH(QByteArray, result);
        QFETCH(int, status);
        QCOMPARE(resultAnswer(result).status, status);
    }

    void copyEqualsTheStationsJournal_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("plain") << QByteArray();
        // This key goes to the station's writer and later to the verifier. The copy is not given
        // it, so a keyed journal has to be taken in by its numbers and links alone.
        QTest::newRow("keyed") << QByteArray("the station's key, not the office's");
    }

    // A station's journal (its own writer, over three days; keyed or not) copied line by line
    // with every line sent twice and a few sent again later: the copy verifies (with the key
    // when keyed), holds the same files byte for byte, and a copy opened afresh still knows
    // the repeats.
    void copyEqualsTheStationsJournal() {
        QFETCH(QByteArray, key);
        QTemporaryDir tmp;
        const QString station = tmp.filePath(QStringLiteral("station"));
        const QString copyDir = tmp.filePath(QStringLiteral("copy"));
        QCOMPARE(writeJournalDays(station, 3, 5, key).size(), 15);
        const QByteArrayList lines = journalLines(station);

        FleetBoard board;
        JournalCopy copy(copyDir);
        QVERIFY(copy.open());
        for (const QByteArray& line : lines) {
            // The same record is sent with a line end and then without one. Both must be
            // recognised as the same line, or the second would be kept aside or written twice.
            QCOMPARE(copy.take(line + '\n').kind, CopyOutcome::Kind::Appended);
            QCOMPARE(copy.take(line).kind, CopyOutcome::Kind::Repeat);
        }
        // An early record, the first and the last, sent long after they were copied. A repeat is
        // no news to the board, so journalTaken returns false.
        for (int i : {3, 0, 14})
            QVERIFY(!board.journalTaken(One, copy.take(lines[i]), T0));

        // The second object has just the directory to go by, so knowing record 15 as a repeat
        // shows that the chain's state is read back from the files.
        JournalCopy reopened(copyDir);
        QVERIFY(reopened.open());
        QCOMPARE(reopened.take(lines[14]).kind, CopyOutcome::Kind::Repeat);
        QCOMPARE(reopened.chain().lastSeq(), 15u);

        QVERIFY(verifyJournal(copyDir, {key, {}}).fullyChecked());
        QCOMPARE(verifyJournal(copyDir, {key, {}}).records, 15u);
        // The names are compared as well as the bytes: the copy must start a new file at the same
        // record as the station did, also across the three days.
        QCOMPARE(journalFiles(copyDir), journalFiles(station));
        for (const QString& name : journalFiles(station))
            QCOMPARE(fileBytes(QDir(copyDir).filePath(name)),
                     fileBytes(QDir(station).filePath(name)));
    }

    // A record that does not chain is kept aside, a chain alarm, and the copy goes on; after
    // a hole, a run of the station's records that chain among themselves is taken and the
    // hole is a gap alarm that stays visible in the copy; a number that goes back or a record
    // rewritten does not replace what the copy holds.
    void copyGapsAndBreaksAreAlarms() {
        QTemporaryDir tmp;
        const QString station = tmp.filePath(QStringLiteral("station"));
        QCOMPARE(writeJournalDays(station, 1, 8).size(), 8);
        const QByteArrayList lines = journalLines(station);

        FleetBoard board;
        JournalCopy copy(tmp.filePath(QStringLiteral("copy")));
        // take is called here without open before it, and opens the copy by itself.
        for (int i : {0, 1})
            QVERIFY(board.journalTaken(One, copy.take(lines[i]), T0));
        QCOMPARE(activeAlarms(board, One), QStringList());
        // 3 and 4 never come: 5 and 6 are kept aside, 7 makes the run that is taken.
        for (int i : {4, 5}) {
            // Records 5 and 6 link to each other, but two in a row are not enough to accept a hole
            // after record 2. Till then they wait outside the copy, and the board shows a chain
            // alarm.
            const CopyOutcome aside = copy.take(lines[i]);
            QCOMPARE(aside.kind, CopyOutcome::Kind::KeptAside);
            QCOMPARE(aside.step, ChainStep::Gap);
            QVERIFY(board.journalTaken(One, aside, T0));
        }
        QCOMPARE(activeAlarms(board, One), QStringList{"chain"});
        // With record 7 the run is three long and is written as a whole. The outcome is Appended,
        // yet its step still says Gap, and firstTaken (5) tells the board where the run began; the
        // hole is then what lies between the last record copied, 2, and 5.
        const CopyOutcome run = copy.take(lines[6]);
        QCOMPARE(run.kind, CopyOutcome::Kind::Appended);
        QCOMPARE(run.step, ChainStep::Gap);
        QCOMPARE(run.firstTaken, 5u);
        QVERIFY(board.journalTaken(One, run, T0));
        // Taking the run adds the gap alarm but does not end the chain alarm, which remains active
        // through the rest of this test.
        QCOMPARE(activeAlarms(board, One), (QStringList{"chain", "gap"}));
        // The range in the text is written with an en dash, not a hyphen.
        QVERIFY(lastAlarm(board, One, AlarmKind::JournalGap)->text.contains(u"3–4"));
        QCOMPARE(board.find(One)->lastRecord->seq, 7u);
        QVERIFY(!verifyJournal(copy.dir()).intact()); // the copy shows the hole too

        // Record 2 rewritten: another hash under a number already copied.
        JournalRecord rewritten = parseJournalLine(lines[1]).record;
        rewritten.source = QStringLiteral("someone else");
        // The hash is made anew, so the line is sound in itself. What gives it away is its number:
        // the copy already holds record 2 with another hash, hence GoesBack. Without this step it
        // would be refused as Unreadable, and the rule meant here would not be reached.
        rewritten.hash = journalHashOf(journalContent(rewritten));
        const CopyOutcome back = copy.take(journalLine(rewritten));
        QCOMPARE(back.kind, CopyOutcome::Kind::KeptAside);
        QCOMPARE(back.step, ChainStep::GoesBack);
        QVERIFY(board.journalTaken(One, back, T0));
        QVERIFY(lastAlarm(board, One, AlarmKind::ChainBroken)->active());

        // An altered line (its hash no longer matches) is refused.
        QByteArray altered = lines[7];
        // The hash is left as it was, so it no longer fits the text. This relies on the writer's
        // records naming a button: with nothing to replace, the line would be the true one and be
        // appended.
        altered.replace("button", "buttox");
        QCOMPARE(copy.take(altered).kind, CopyOutcome::Kind::Unreadable);
        // The refusal leaves no mark on the chain: the true record 8 still follows 7.
        QCOMPARE(copy.take(lines[7]).kind, CopyOutcome::Kind::Appended);
        // Records 3 and 4 are missing and neither the rewritten 2 nor the altered 8 is there.
        // Records 5 and 6 stand in their order before 7, though they were written only once 7 had
        // come.
        QCOMPARE(splitJournalLines(
                     fileBytes(QDir(copy.dir()).filePath(journalFiles(copy.dir()).first())))
                     .lines,
                 (QByteArrayList{lines[0], lines[1], lines[4], lines[5], lines[6], lines[7]}));
        // Three were reported as kept aside: 5, 6 and the rewritten 2. The count does not go down
        // when 5 and 6 are taken later, and the altered line was not handed to the board.
        QCOMPARE(board.find(One)->keptAside, 3);
    }

    // A crash cut the copy's last line short: the copy opened afresh goes on on a line of
    // its own after it, and the chain runs on around the torn line.
    void copyCutsItsOwnTornLine() {
        QTemporaryDir tmp;
        const QString station = tmp.filePath(QStringLiteral("station"));
        QCOMPARE(writeJournalDays(station, 1, 3).size(), 3);
        const QByteArrayList lines = journalLines(station);
        const QString copyDir = tmp.filePath(QStringLiteral("copy"));
        {
            // This copy lives in a block of its own so that it is gone before the test writes to
            // its file, as it would be after a crash.
            JournalCopy copy(copyDir);
            for (int i : {0, 1})
                QCOMPARE(copy.take(lines[i]).kind, CopyOutcome::Kind::Appended);
        }
        const QString file = QDir(copyDir).filePath(journalFiles(copyDir).first());
        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        // Forty bytes are the start of record 3 without its hash check or line end, which is what
        // an interrupted write leaves behind.
        f.write(lines[2].left(40)); // no line end
        f.close();
        JournalCopy reopened(copyDir);
        QVERIFY(reopened.open());
        // Record 3 counts as new, not as a repeat: the forty bytes do not make a record, so the
        // chain read back from the file ends at 2.
        QCOMPARE(reopened.take(lines[2]).kind, CopyOutcome::Kind::Appended);
        const JournalVerdict verdict = verifyJournal(copyDir);
        QVERIFY2(verdict.intact(), qPrintable(verdict.text()));
        // No torn line is left for the verifier to report, and the file holds the three lines and
        // nothing else. Had the record been written straight after the fragment, the two would
        // have run together on one line.
        QCOMPARE(verdict.torn.size(), 0); // the cut line is gone: the copy is the station's lines
        QCOMPARE(splitJournalLines(fileBytes(file)).lines, lines.mid(0, 3));
    }

    // A forged record (a number far ahead, or one that follows by number with another `prev`)
    // is kept aside and reported; the station's true records go on into the copy, also after
    // the copy is opened again, and the copy verifies without it.
    void forgedRecordDoesNotStopTheCopy_data() {
        QTest::addColumn<quint64>("seq");
        QTest::addColumn<QByteArray>("prev");
        QTest::addColumn<int>("step");
        // An empty prev in this table means the forged record keeps the one it was made from. A
        // copy that took this number as its last would see the station's true records as going
        // back from then on.
        QTest::newRow("far ahead") << quint64(999999999) << QByteArray() << int(ChainStep::Gap);
        // Number 2 is the one expected after 1, so the number alone raises no doubt; the link to
        // record 1 is what fails, and the step is Broken instead of Gap.
        QTest::newRow("next, another prev")
            << quint64(2) << QByteArray(64, 'a') << int(ChainStep::Broken);
        // Here the forged record takes a number that a true one will soon need. If it were taken,
        // the true record 3 would find its place filled.
        QTest::newRow("just ahead") << quint64(3) << QByteArray() << int(ChainStep::Gap);
    }
    void forgedRecordDoesNotStopTheCopy() {
        QFETCH(quint64, seq);
        QFETCH(QByteArray, prev);
        QFETCH(int, step);
        QTemporaryDir tmp;
        const QString station = tmp.filePath(QStringLiteral("station"));
        QCOMPARE(writeJournalDays(station, 1, 5).size(), 5);
        const QByteArrayList lines = journalLines(station);
        // Made from the true record 2, so what the test does not change is genuine and the reason
        // for the refusal is the number or the link.
        JournalRecord forged = parseJournalLine(lines[1]).record;
        forged.seq = seq;
        forged.source = QStringLiteral("forger");
        if (!prev.isEmpty())
            forged.prev = prev;
        // Must come after the changes above, since the hash covers them. With the old hash the
        // line would be unreadable and not get as far as the chain's check.
        forged.hash = journalHashOf(journalContent(forged));
        const QString copyDir = tmp.filePath(QStringLiteral("copy"));
        FleetBoard board;
        {
            JournalCopy copy(copyDir);
            QCOMPARE(copy.take(lines[0]).kind, CopyOutcome::Kind::Appended);
            const CopyOutcome aside = copy.take(journalLine(forged));
            QCOMPARE(aside.kind, CopyOutcome::Kind::KeptAside);
            QCOMPARE(int(aside.step), step);
            QVERIFY(board.journalTaken(One, aside, T0));
            QCOMPARE(activeAlarms(board, One), QStringList{"chain"});
            // Records 2 and 3 follow 1 as if nothing had come between. The forged record waiting
            // aside neither blocks them nor joins them, and the count stays at 1.
            for (int i : {1, 2})
                QCOMPARE(copy.take(lines[i]).kind, CopyOutcome::Kind::Appended);
            QCOMPARE(copy.keptAside(), 1u);
        }
        JournalCopy reopened(copyDir);
        QVERIFY(reopened.open());
        // Opened afresh, the copy again keeps it aside rather than calling it a repeat: what lies
        // aside is not part of the chain. The step is not checked here, because a forged 2 or 3
        // now meets a number the copy already holds and no longer fails in the same way as before.
        QCOMPARE(reopened.take(journalLine(forged)).kind, CopyOutcome::Kind::KeptAside);
        for (int i : {3, 4})
            QCOMPARE(reopened.take(lines[i]).kind, CopyOutcome::Kind::Appended);
        QCOMPARE(reopened.chain().lastSeq(), 5u);
        QVERIFY(verifyJournal(copyDir).intact());
        QCOMPARE(journalLines(copyDir), lines);
        // The forged line is kept word for word in a file next to the journal, so it can still be
        // looked at, while the journal files equal the station's.
        QVERIFY(fileBytes(QDir(copyDir).filePath(QStringLiteral("kept-aside")))
                    .contains(journalLine(forged)));
    }

    void brokenLinkIsAnAlarm() {
        QTemporaryDir a, b;
        QCOMPARE(writeJournalDays(a.path(), 1, 2).size(), 2);
        QCOMPARE(writeJournalDays(b.path(), 1, 2).size(), 2);
        // Another journal's second record follows this one's first by number, not by hash.
        JournalRecord other = parseJournalLine(journalLines(b.path())[1]).record;
        other.source = QStringLiteral("elsewhere");
        // Set outright, so the link fails whatever the hash of the other journal's first record
        // was. The hash is then made to fit, which leaves the link as the one thing wrong with the
        // line.
        other.prev = QByteArray(64, 'a');
        other.hash = journalHashOf(journalContent(other));
        FleetBoard board;
        JournalCopy copy(a.filePath(QStringLiteral("copy")));
        board.journalTaken(One, copy.take(journalLines(a.path())[0]), T0);
        const CopyOutcome outcome = copy.take(journalLine(other));
        QCOMPARE(outcome.step, ChainStep::Broken);
        board.journalTaken(One, outcome, T0);
        QCOMPARE(activeAlarms(board, One), QStringList{"chain"});
    }

    // The index checks each weighing against the station's key once it is known (again when
    // the key changes: the last at once, the others as a search shows them) and finds
    // weighings by id, ref or vehicle, newest first.
    void weighingIndexChecksAndSearches_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<quint64>>("ids");
        QTest::newRow("all, newest first") << "" << QList<quint64>{5, 4, 3, 2, 1};
        QTest::newRow("an id") << "3" << QList<quint64>{3};
        // "2" is the id of one weighing and part of the ref "R-42" of another, so both are found,
        // 4 before 2 as it is the newer one.
        QTest::newRow("an id in a ref too") << "2" << QList<quint64>{4, 2};
        QTest::newRow("vehicle, any case") << "ax" << QList<quint64>{5, 1};
        // A part of the ref is enough: "R-4" finds "R-42".
        QTest::newRow("ref") << "R-4" << QList<quint64>{4};
        QTest::newRow("none") << "x9" << QList<quint64>{};
    }
    void weighingIndexChecksAndSearches() {
        QFETCH(QString, query);
        QFETCH(QList<quint64>, ids);
        QTemporaryDir tmp;
        const auto key = WeighingKey::loadOrCreate(tmp.filePath(QStringLiteral("k.pem"))).key;
        const auto other = WeighingKey::loadOrCreate(tmp.filePath(QStringLiteral("o.pem"))).key;
        QVERIFY(key && other);
        WeighingIndex index;
        const char* refs[] = {"R-1", "R-2", "R-3", "R-42", "R-5"};
        const char* vehicles[] = {"AXBC", "BY", "CY", "DY", "axzz"};
        for (quint64 id = 1; id <= 5; ++id) {
            RegisteredWeighing w = signedWeighing(*key, id, QString::fromLatin1(refs[id - 1]),
                                                  QString::fromLatin1(vehicles[id - 1]));
            // The signature was made over 1004, but the weighing is added with 1005. It is the one
            // that must turn out bad under the right key.
            if (id == 4)
                w.value += 1; // changed after it was signed
            QCOMPARE(index.add(w).check, SignatureCheck::Unchecked);
        }
        // Setting the key gives back the last weighing, id 5, already checked. The others get
        // their check when a search returns them, so the next two lines go through search and do
        // not read an older result.
        QCOMPARE(index.setPublicKey(key->publicKeyPem())->check, SignatureCheck::Valid);
        QCOMPARE(index.search(QStringLiteral("R-42"), 100).front()->check, SignatureCheck::Bad);
        QCOMPARE(index.search(QStringLiteral("R-3"), 100).front()->check, SignatureCheck::Valid);
        // Another station's key: none of them is valid any more.
        QCOMPARE(index.setPublicKey(other->publicKeyPem())->check, SignatureCheck::Bad);
        // Weighings 3 and 5 were found valid under the first key. A result kept from then would
        // show here, so a new key has to put the old results aside.
        for (const IndexedWeighing* entry : index.search({}, 100))
            QCOMPARE(entry->check, SignatureCheck::Bad);
        index.setPublicKey(key->publicKeyPem());

        std::size_t matches = 0;
        QList<quint64> found;
        // With room for 100 the list is not cut short, so the count of matches has to equal the
        // number of ids found.
        for (const IndexedWeighing* entry : index.search(query, 100, &matches))
            found << entry->weighing.id;
        QCOMPARE(found, ids);
        QCOMPARE(matches, std::size_t(ids.size()));
        // The limit caps what is returned. min covers the row that finds nothing, where even a
        // limit of 1 gives an empty result.
        QCOMPARE(index.search(query, 1).size(), std::min<std::size_t>(1, ids.size()));
    }

    // A station's weighing records through the service: shown as its last weighing, unchecked
    // until its identity brings the key, then valid; a forged weighing that chains (its
    // signature not the key's) is shown bad and raises the signature alarm; a service
    // started afresh on the same copies reads the weighings back from the copy.
    void serviceChecksCopiedWeighings() {
        QTemporaryDir tmp;
        const auto key = WeighingKey::loadOrCreate(tmp.filePath(QStringLiteral("k.pem"))).key;
        QVERIFY(key);
        const QString journal = tmp.filePath(QStringLiteral("station"));
        QByteArrayList lines;
        JournalRecord last;
        {
            JournalWriter writer(journal, 0, {});
            for (quint64 id = 1; id <= 3; ++id) {
                const RegisteredWeighing w =
                    signedWeighing(*key, id, QStringLiteral("R-%1").arg(id), QStringLiteral("A1"));
                // `last` outlives the loop because the forged record below has to follow the third
                // one by number and hash.
                last = weighingRecord(w, {w.value, w.reading, true, true, 40});
                QVERIFY(writer.append(last));
                // The line is made after append, since the writer is what gives the record its
                // number and links; made earlier, it would not chain.
                lines << journalLine(last);
            }
        }
        ServiceOptions options;
        options.topicRoot = QStringLiteral("kv");
        options.settings.copiesDir = tmp.filePath(QStringLiteral("copies"));
        // Without a pattern that covers n/b1 the service would not take the station in, and the
        // board would have nothing to find.
        options.settings.allowStations = QStringLiteral("n/*");
        const StationId b1{QStringLiteral("n"), QStringLiteral("b1")};
        const QByteArray identity =
            QJsonDocument(QJsonObject{{"publicKey", QString::fromLatin1(key->publicKeyPem())}})
                .toJson();
        {
            // The service is in a block of its own, so it has let go of the copies before the
            // second one opens the same directory.
            FleetService service(options, [](const QString&, const QByteArray&) { return true; });
            for (const QByteArray& line : lines)
                service.takeMessage(QStringLiteral("kv/n/b1/journal"), line);
            QCOMPARE(service.board().find(b1)->lastWeighing->weighing.id, 3u);
            QCOMPARE(service.board().find(b1)->lastWeighing->check, SignatureCheck::Unchecked);
            // The key arrives after the weighings, and the one already shown changes from
            // Unchecked to Valid without being sent again.
            service.takeMessage(QStringLiteral("kv/n/b1/identity"), identity);
            QCOMPARE(service.board().find(b1)->lastWeighing->check, SignatureCheck::Valid);
            QCOMPARE(activeAlarms(service.board(), b1), QStringList());

            JournalRecord forged = last;
            forged.seq = last.seq + 1;
            forged.prev = last.hash;
            forged.facts.insert(QStringLiteral("ref"), QStringLiteral("R-99"));
            // Number, prev and hash are all right for a fourth record, as this needs no secret
            // when the journal has no key. The signature is still the one made for "R-3", so it
            // does not fit "R-99". That is why the chain raises no alarm and the signature does.
            forged.hash = journalHashOf(journalContent(forged));
            service.takeMessage(QStringLiteral("kv/n/b1/journal"), journalLine(forged));
            QCOMPARE(service.board().find(b1)->lastWeighing->check, SignatureCheck::Bad);
            QCOMPARE(activeAlarms(service.board(), b1), QStringList{"signature"});
            const QJsonObject shown =
                QJsonDocument::fromJson(stationJson(*service.board().find(b1))).object();
            QCOMPARE(shown["lastWeighing"].toObject()["check"].toString(), QStringLiteral("bad"));
            QCOMPARE(shown["lastWeighing"].toObject()["ref"].toString(), QStringLiteral("R-99"));
        }
        FleetService again(options, [](const QString&, const QByteArray&) { return true; });
        // This service is sent no journal line. "R-99" can only come from the copies on disk, and
        // the signature alarm is raised again from them once the identity has brought the key.
        again.takeMessage(QStringLiteral("kv/n/b1/online"), "true");
        again.takeMessage(QStringLiteral("kv/n/b1/identity"), identity);
        QCOMPARE(again.board().find(b1)->lastWeighing->weighing.ref, QStringLiteral("R-99"));
        QCOMPARE(activeAlarms(again.board(), b1), QStringList{"signature"});
        WeighingIndex index;
        for (const RegisteredWeighing& w :
             weighingsInCopy(QDir(options.settings.copiesDir).filePath(QStringLiteral("n/b1"))))
            index.add(w);
        index.setPublicKey(key->publicKeyPem());
        const QJsonObject answer =
            QJsonDocument::fromJson(weighingSearchJson(index, QStringLiteral("r-2"), 100)).object();
        // The total counts the whole index, three weighings and the forged one, while matches
        // counts what the query found. "r-2" finds "R-2" in spite of the small letter.
        QCOMPARE(answer["total"].toInt(), 4);
        QCOMPARE(answer["matches"].toInt(), 1);
        QCOMPARE(answer["weighings"].toArray()[0].toObject()["id"].toInt(), 2);
        QCOMPARE(answer["weighings"].toArray()[0].toObject()["check"].toString(),
                 QStringLiteral("valid"));
    }

    // The service takes the stations' messages by topic; commands to stations are ignored,
    // and stations beyond the limit are not taken in (told once).
    void serviceTakesStationsUpToItsLimit() {
        QTemporaryDir tmp;
        ServiceOptions options;
        options.topicRoot = QStringLiteral("kv");
        options.settings.copiesDir = tmp.path();
        options.maxStations = 2;
        options.settings.allowStations = QStringLiteral("n/*");
        FleetService service(options, [](const QString&, const QByteArray&) { return true; });
        QStringList log;
        connect(&service, &FleetService::logLine, this, [&log](const QString& l) { log << l; });
        service.takeMessage(QStringLiteral("kv/n/b1/online"), "true");
        // The payload holds a token on purpose: the test ends by checking that it did not get into
        // the log line.
        service.takeMessage(QStringLiteral("kv/n/b1/cmd/lights"), R"({"token":"secret"})");
        service.takeMessage(QStringLiteral("kv/n/b2/cmd/lights"), R"({"token":"secret"})");
        service.takeMessage(QStringLiteral("kv/n/b2/status"), status("open", true));
        // b1 and b2 fill the limit of two. b3 is turned away and logged, b4 is turned away in
        // silence, so the log has one line and it names b3.
        service.takeMessage(QStringLiteral("kv/n/b3/online"), "true");
        service.takeMessage(QStringLiteral("kv/n/b4/online"), "true");
        // A full board still takes messages from the stations it has: the limit holds back new
        // ones, not b1 going offline.
        service.takeMessage(QStringLiteral("kv/n/b1/online"), "false");
        QCOMPARE(service.board().stations().size(), 2);
        QCOMPARE(*service.board().find({QStringLiteral("n"), QStringLiteral("b1")})->online, false);
        QCOMPARE(log.size(), 1);
        QVERIFY(log[0].contains(u"n/b3"));
        QVERIFY(!log[0].contains(u"secret"));
    }

    void stationPatterns_data() {
        QTest::addColumn<QString>("allow");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("station");
        QTest::addColumn<bool>("allowed");
        // An empty list lets no station in. Forgetting the setting therefore leaves the board
        // empty instead of open to whoever publishes.
        QTest::newRow("empty: none") << ""
                                     << "north"
                                     << "b1" << false;
        QTest::newRow("site wildcard") << "north/*, south/scale2"
                                       << "north"
                                       << "b1" << true;
        QTest::newRow("named station") << "north/*, south/scale2"
                                       << "south"
                                       << "scale2" << true;
        QTest::newRow("another station") << "north/*, south/scale2"
                                         << "south"
                                         << "scale3" << false;
        QTest::newRow("prefix") << "north/scale*"
                                << "north"
                                << "scale12" << true;
        QTest::newRow("prefix, other") << "north/scale*"
                                       << "north"
                                       << "ghost" << false;
        // A star can stand inside a name and in the site's part too: "a*z" takes "abcz", with "bc"
        // for the star.
        QTest::newRow("inner star") << "*/a*z"
                                    << "any"
                                    << "abcz" << true;
        // The text on both sides of the star must be there. "z" has the end of "a*z" but not its
        // beginning.
        QTest::newRow("inner star, short") << "*/a*z"
                                           << "any"
                                           << "z" << false;
        // A pattern needs a site and a station part. A lone star does not mean every station; that
        // would be written with a slash between two stars.
        QTest::newRow("no slash matches nothing") << "*"
                                                  << "north"
                                                  << "b1" << false;
        // The site is compared whole: "north" without a star does not cover "northeast", even
        // though the station's part is a star.
        QTest::newRow("site exact") << "north/*"
                                    << "northeast"
                                    << "b1" << false;
    }
    void stationPatterns() {
        QFETCH(QString, allow);
        QFETCH(QString, site);
        QFETCH(QString, station);
        QFETCH(bool, allowed);
        QCOMPARE(StationPatterns(allow).allows({site, station}), allowed);
    }

    // Messages over 64 KiB, and times more than a minute ahead, are not taken.
    void messageRefusals() {
        const QDateTime now = QDateTime::fromString("2026-12-18T04:00:00Z", Qt::ISODate);
        // Holds just the lights' part of a status, where the time to be judged stands, so the rest
        // of a status is not needed for the check.
        const auto statusAt = [](const char* changedAt) {
            return QByteArray(R"({"lights":{"state":"0000","changedAt":")") + changedAt +
                   QByteArray(R"("}})");
        };
        // Thirty seconds ahead is within the minute allowed for clocks that differ, so the reason
        // comes back empty, which means the message is taken.
        QVERIFY(
            messageRefusal(StationTopic::Status, statusAt("2026-12-18T04:00:30Z"), now).isEmpty());
        QVERIFY(messageRefusal(StationTopic::Status, statusAt("2999-01-01T00:00:00Z"), now)
                    .contains(u"ahead"));
        // A journal record carries its time in a member of its own, "time", and is judged by it in
        // the same way as a status is by changedAt.
        QVERIFY(messageRefusal(StationTopic::Journal,
                               R"({"seq":999999999,"time":"2999-01-01T00:00:00.000Z"})", now)
                    .contains(u"ahead"));
        // 65537 bytes, one over the limit. They are blanks and not JSON, and the reason given is
        // still the size.
        QVERIFY(messageRefusal(StationTopic::Status, QByteArray(64 * 1024 + 1, ' '), now)
                    .contains(u"larger"));
        QVERIFY(messageRefusal(StationTopic::Online, "true", now).isEmpty());
    }

    // A station outside [Stations] Allow is never listed, counted, and logged once; a
    // command to it finds no station.
    void outsideStationsAreNeverListed() {
        QTemporaryDir tmp;
        ServiceOptions options;
        options.topicRoot = QStringLiteral("kv");
        options.settings.copiesDir = tmp.path();
        options.settings.allowStations = QStringLiteral("north/*");
        FleetService service(options, [](const QString&, const QByteArray&) { return true; });
        QStringList log;
        connect(&service, &FleetService::logLine, this, [&log](const QString& l) { log << l; });
        // Three rounds of two messages make the six counted below, while the log names the station
        // once. A station that keeps sending cannot fill the log.
        for (int i = 0; i < 3; ++i) {
            service.takeMessage(QStringLiteral("kv/evil/ghost/online"), "true");
            service.takeMessage(QStringLiteral("kv/evil/ghost/status"), status("open", true));
        }
        service.takeMessage(QStringLiteral("kv/north/b1/online"), "true");
        QCOMPARE(service.board().stations().size(), 1);
        QCOMPARE(service.outsideMessages(), 6);
        QCOMPARE(log.filter(u"evil/ghost").size(), 1);
        // The board has not heard of the station, so the command ends in 404 like one to a name
        // that does not exist, and the answer does not tell the two apart.
        const FleetRouted routed =
            route(put("/api/fleet/evil/ghost/lights", R"({"state":"0101"})", {}),
                  ApiContext{service.board(), {}, 1, true});
        QCOMPARE(routed.answer.status, 404);
        QVERIFY(!routed.command);
    }

    // Only "true" says a station is on line: a retained message cleared (the station removed,
    // an empty payload) or anything else it did not say for sure reads as offline, with the
    // alarm.
    void onlineOnlyWhenTheStationSaysTrue_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("online");
        QTest::newRow("true") << QByteArray("true") << true;
        // Blanks around the word are dropped before it is compared, so a line end from a
        // command-line tool does no harm.
        QTest::newRow("true with a line end") << QByteArray("true\n") << true;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("empty: removed") << QByteArray() << false;
        QTest::newRow("blank") << QByteArray(" ") << false;
        QTest::newRow("other text") << QByteArray("yes") << false;
    }
    void onlineOnlyWhenTheStationSaysTrue() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, online);
        QTemporaryDir tmp;
        ServiceOptions options;
        options.topicRoot = QStringLiteral("kv");
        options.settings.copiesDir = tmp.path();
        options.settings.allowStations = QStringLiteral("n/*");
        FleetService service(options, [](const QString&, const QByteArray&) { return true; });
        // The station is online first, so the payload under test has to change a known state.
        // Without this, a payload that was simply ignored could pass for one that reads as
        // offline.
        service.takeMessage(QStringLiteral("kv/n/b1/online"), "true");
        service.takeMessage(QStringLiteral("kv/n/b1/online"), payload);
        const StationState* s = service.board().find({QStringLiteral("n"), QStringLiteral("b1")});
        // `online` has no value until a station has said something about it. Both the station and
        // the value must be there before the next line reads them.
        QVERIFY(s && s->online);
        QCOMPARE(*s->online, online);
        QCOMPARE(activeAlarms(service.board(), {QStringLiteral("n"), QStringLiteral("b1")})
                     .contains(QStringLiteral("offline")),
                 !online);
    }

    void settingsDefaultsAndReadme() {
        QTemporaryDir tmp;
        // The file does not exist in the fresh directory, so what comes back is the defaults
        // alone.
        const FleetSettings s =
            loadFleetSettings(IniFile(tmp.filePath(QStringLiteral("none.ini"))));
        QCOMPARE(s.netPort, 17080);
        QCOMPARE(s.staleAfterS, 10);
        QCOMPARE(s.copiesDir, QStringLiteral("copies"));
        QCOMPARE(s.maxStations, 1000);
        QVERIFY(s.allowStations.isEmpty());
        // Every key is in the README's table of the office program's settings, with its default.
        const QString readme =
            QString::fromUtf8(fileBytes(QStringLiteral(KELVARIN_SOURCE_DIR "/README.md")));
        for (const SettingKey& k : fleetOwnSettingKeys()) {
            // The row is matched character by character, blanks and bars included. A default
            // changed in the code, or a table cell padded differently, fails here until the README
            // agrees.
            const QString row =
                QStringLiteral("| `[%1] %2` | `%3` |")
                    .arg(k.section.toString(), k.key.toString(), k.defaultValue.toString());
            QVERIFY2(readme.contains(row), qPrintable(row));
        }
        // The manual page names every key the program reads under its section's heading,
        // the [Mqtt] keys it shares with the stations too.
        const QString manual = QString::fromUtf8(
            fileBytes(QStringLiteral(KELVARIN_SOURCE_DIR "/packaging/kelvarin-fleet.1")));
        for (const SettingKey& k : fleetSettingKeys()) {
            const QString heading = QStringLiteral(".B [%1]\n").arg(k.section.toString());
            // The first heading with the section's name is used, and it has to stand on a line of
            // its own in exactly this form.
            const qsizetype at = manual.indexOf(heading);
            QVERIFY2(at >= 0, qPrintable(heading));
            // The section's text runs to the next line that begins with one of these macros. The
            // search starts after the heading, and when no such line follows, the length -1 makes
            // mid take the rest of the page.
            const qsizetype end = manual.indexOf(
                QRegularExpression(QStringLiteral("\\n\\.(TP|PP|SH)")), at + heading.size());
            const QString paragraph = manual.mid(at, end < 0 ? -1 : end - at);
            // The word boundaries keep a key from being found inside a longer one: a key "Port"
            // would not pass because "NetPort" is described.
            QVERIFY2(paragraph.contains(
                         QRegularExpression(QStringLiteral("\\b%1\\b").arg(k.key.toString()))),
                     qPrintable(k.section.toString() + QLatin1Char(' ') + k.key.toString()));
        }
    }
};

// Sets up an application object for the services' signals but no GUI, so the tests run on a
// machine without a display.
QTEST_GUILESS_MAIN(FleetTest)
#include "tst_fleet.moc"
