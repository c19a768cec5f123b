// The station closed by default, with the real program headless on the line simulator; the
// simulator's "Lights:" lines are the truth of what reached the lights. A settings mistake
// never drops the protection silently, a failed write changes nothing (not even later, when
// the line returns), the start after a killed run says what it does not know, the occupied
// platform keeps its entry lights red, and the journal is read a page at a time.

#include "support/Journals.h"
#include "support/RawHttp.h"
#include "support/SimulatorProcess.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <future>
#include <memory>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

const QByteArray AllRed = "Lights: 1 red, 2 red, 3 red, 4 red";

// The permissions of a file mode such as 0644.
QFileDevice::Permissions fileModeFlags(int mode) {
    QFileDevice::Permissions flags;
    const std::pair<int, QFileDevice::Permission> bits[] = {
        {0400, QFileDevice::ReadOwner}, {0200, QFileDevice::WriteOwner},
        {0040, QFileDevice::ReadGroup}, {0020, QFileDevice::WriteGroup},
        {0004, QFileDevice::ReadOther}, {0002, QFileDevice::WriteOther}};
    for (const auto& [bit, flag] : bits) {
        if (mode & bit)
            flags |= flag;
    }
    return flags;
}

QJsonObject jsonOf(const QByteArray& answer) {
    return QJsonDocument::fromJson(bodyOf(answer)).object();
}

QByteArray get(const QByteArray& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

QByteArray putLights(const QByteArray& state) {
    const QByteArray body = "{\"state\":\"" + state + "\"}";
    return "PUT /api/lights HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The "Lights: ..." text of a state such as "1001".
QByteArray lightsLine(const QByteArray& state) {
    QByteArrayList parts;
    for (int i = 0; i < 4; ++i)
        parts << QByteArray::number(i + 1) + (state[i] == '1' ? " green" : " red");
    return "Lights: " + parts.join(", ");
}

// A site: the line simulator on a link that outlives it, and the program headless, with a
// settings file of its own (AutoOpen, the HTTP server on a free port, the journal in the
// site's folder). The settings file's lines: 1 [Connection], 2 Port, 3 AutoOpen, 4 [System],
// 5 PromptClose, 6 [Network], 7 NetPort, 8 AutoStart, then the test's [Network] lines, then
// [Journal] with Dir and KeepDays, then the test's further lines.
class Site {
public:
    Site() {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            station.unsetEnvironment(QString::fromLatin1(name));
    }
    ~Site() {
        if (station.isRunning())
            station.stop();
    }

    QString link() const { return dir_.filePath(QStringLiteral("line")); }
    QString journalDir() const { return dir_.filePath(QStringLiteral("journal")); }
    QString configPath() const { return station.appDir() + QStringLiteral("/config.ini"); }

    QByteArray config(const QByteArray& network = {}, const QByteArray& rest = {},
                      bool autoOpen = true) const {
        return "[Connection]\nPort=" + link().toUtf8() + "\nAutoOpen=" + (autoOpen ? "1" : "0") +
               "\n[System]\nPromptClose=0\n[Network]\nNetPort=" + QByteArray::number(port) +
               "\nAutoStart=1\n" + network + "[Journal]\nDir=" + journalDir().toUtf8() +
               "\nKeepDays=0\n" + rest;
    }

    // The simulator (again) on the link; false when it did not start.
    bool plugLine(const QStringList& arguments = {}) {
        sim = std::make_unique<Simulator>();
        simSeen.clear();
        return !startSimulator(*sim, QStringList{QStringLiteral("--link"), link()} + arguments)
                    .isEmpty();
    }
    void unplugLine() { sim.reset(); }

    void start() {
        station.setArguments(
            {QStringLiteral("--headless"), QStringLiteral("--config"), configPath()});
        station.start();
    }
    // Started with the line plugged in: listening, and the all-red of start-up on the line.
    bool startOnLine() {
        start();
        return waitListening(port) && lightsSaid(AllRed);
    }

    bool lightsSaid(const QByteArray& line, int timeoutMs = 8000) {
        return simulatorSays(*sim, line, simSeen, timeoutMs);
    }
    // The "Lights:" lines the simulator printed since it was plugged in.
    QByteArrayList lightsLines() {
        simulatorSays(*sim, "\x01", simSeen, 200); // takes what came meanwhile
        QByteArrayList lines;
        for (const QByteArray& l : simSeen.split('\n')) {
            if (l.startsWith("Lights: "))
                lines << l.trimmed();
        }
        return lines;
    }

    QByteArray ask(const QByteArray& request) { return exchange("127.0.0.1", port, request); }
    QJsonObject status() { return jsonOf(ask(get("/api/status"))); }
    // Every record of the journal, read page by page over HTTP.
    QJsonArray journal() {
        QJsonArray all;
        QByteArray target = "/api/journal";
        for (int page = 0; page < 100; ++page) {
            const QJsonObject answer = jsonOf(ask(get(target)));
            for (const QJsonValue& r : answer[u"records"].toArray())
                all.append(r);
            if (answer[u"next"].isNull())
                break;
            target = "/api/journal?since=" + QByteArray::number(answer[u"next"].toInteger());
        }
        return all;
    }

    const quint16 port = freePort();
    StationProcess station;
    std::unique_ptr<Simulator> sim;
    QByteArray simSeen;

private:
    QTemporaryDir dir_;
};

} // namespace

class FailClosedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- settings that fail closed ------------------------------------------------------

    void settingsFindings_data() {
        QTest::addColumn<QByteArray>("network");
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("clean") << QByteArray() << QByteArray() << false << QStringList()
                               << QStringList();
        // Every section the program reads, the classic devices chosen by name: not one
        // warning.
        QTest::newRow("every section read")
            << QByteArray("AllowHost=scale.example\n")
            << QByteArray("KeyFile=\n[Weight]\nNumber=1\nMaxAgeMs=2000\n[Safety]\n"
                          "AllRedOnExit=1\n[Indicator]\nProtocol=classic\nPollMs=350\n[Lights]\n"
                          "Driver=classic\n[Debug]\nRecordLine=\n[Mqtt]\nEnabled=0\nSite=yard\n")
            << false << QStringList() << QStringList();
        QTest::newRow("unknown key elsewhere")
            << QByteArray() << QByteArray("[Safety]\nAllRedOnExt=1\n") << false
            << QStringList{"line 13: [Safety] AllRedOnExt is not a key the program reads"}
            << QStringList();
        QTest::newRow("key twice, same value")
            << QByteArray("AutoStart=1\n") << QByteArray() << false
            << QStringList{"line 9: [Network] AutoStart is written again (first at line 8) with "
                           "the same value; the first is used"}
            << QStringList();
        QTest::newRow("section twice")
            << QByteArray() << QByteArray("[Journal]\nKeepDays=3\n") << false
            << QStringList{"line 12: section [Journal] is written again (first at line 9); the "
                           "program reads only the first, so the keys here are ignored"}
            << QStringList();
        QTest::newRow("Windows-1251 in a comment")
            << QByteArray("; \xcf\xee\xf0\xf2 \xe2\xe5\xf1\xee\xe2\n") << QByteArray() << false
            << QStringList() << QStringList();
        QTest::newRow("occupied limit not a weight")
            << QByteArray() << QByteArray("[Safety]\nOccupiedAbove=heavy\n") << false
            << QStringList{"[Safety] OccupiedAbove is not a weight: the platform counts as "
                           "occupied at every weight"}
            << QStringList();

        // A line of [Network] the program cannot read may be a protection key misspelt, and a
        // protection key elsewhere is not read: the server never runs without it.
        const QString passedOver =
            QStringLiteral(": a protection key written so would be passed over");
        QTest::newRow("token with a colon")
            << QByteArray("WriteToken:s3cret\n") << QByteArray() << true << QStringList()
            << QStringList{"line 9: this line in [Network] is not Key=Value" + passedOver};
        QTest::newRow("Bind with a colon")
            << QByteArray("Bind:127.0.0.1\n") << QByteArray() << true << QStringList()
            << QStringList{"line 9: this line in [Network] is not Key=Value" + passedOver};
        QTest::newRow("token misspelt")
            << QByteArray("Write_Token=s3cret\n") << QByteArray() << true << QStringList()
            << QStringList{"line 9: [Network] Write_Token is not a key the program reads" +
                           passedOver};
        QTest::newRow("allow list misspelt")
            << QByteArray("Allow_Write=127.0.0.1\n") << QByteArray() << true << QStringList()
            << QStringList{"line 9: [Network] Allow_Write is not a key the program reads" +
                           passedOver};
        QTest::newRow("token under another section")
            << QByteArray() << QByteArray("[Safety]\nWriteToken=s3cret\n") << true << QStringList()
            << QStringList{"line 13: WriteToken is a [Network] key, but it is not under "
                           "[Network]: the protection it sets is not read"};
        QTest::newRow("Bind under a misspelt section")
            << QByteArray() << QByteArray("[Netwrok]\nBind=127.0.0.1\n") << true
            << QStringList{"line 12: section [Netwrok] is not one the program reads; its keys "
                           "are ignored"}
            << QStringList{"line 13: Bind is a [Network] key, but it is not under [Network]: "
                           "the protection it sets is not read"};
        QTest::newRow("token in a repeated [Network]")
            << QByteArray() << QByteArray("[Network]\nWriteToken=s3cret\nAllowWrite=127.0.0.1\n")
            << true
            << QStringList{"line 12: section [Network] is written again (first at line 6); "
                           "the program reads only the first, so the keys here are ignored"}
            << QStringList{"line 13: [Network] WriteToken is in a repeated [Network] section, "
                           "which the program does not read",
                           "line 14: [Network] AllowWrite is in a repeated [Network] section, "
                           "which the program does not read"};
        QTest::newRow("token empty, then set")
            << QByteArray("WriteToken=\nWriteToken=s3cret\n") << QByteArray() << true
            << QStringList()
            << QStringList{"line 10: [Network] WriteToken is written again (first at line 9) with "
                           "a different value: which one holds is not clear"};
        QTest::newRow("AllowWrite twice")
            << QByteArray("AllowWrite=127.0.0.1\nAllowWrite=10.0.0.0/8\n") << QByteArray() << true
            << QStringList()
            << QStringList{"line 10: [Network] AllowWrite is written again (first at line 9) with "
                           "a different value: which one holds is not clear"};
        QTest::newRow("Bind a name")
            << QByteArray("Bind=localhost\n") << QByteArray() << true << QStringList()
            << QStringList{"line 9: [Network] Bind=localhost cannot be listened on: not an IPv4 "
                           "or IPv6 address (a name such as localhost is not one: write "
                           "127.0.0.1)"};
        QTest::newRow("Bind not this machine's")
            << QByteArray("Bind=192.0.2.7\n") << QByteArray() << true << QStringList()
            << QStringList{"line 9: [Network] Bind=192.0.2.7 cannot be listened on: this machine "
                           "has no such address"};
    }

    // Each finding is one line naming its line, in the log and on standard error; warnings
    // also in /api/status. An error keeps the HTTP server down and the program exits 1.
    void settingsFindings() {
        QFETCH(QByteArray, network);
        QFETCH(QByteArray, rest);
        QFETCH(bool, refused);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, errors);
        Site site;
        QVERIFY(site.plugLine());
        site.station.writeConfig(site.config(network, rest));
        site.start();

        if (refused) {
            QVERIFY(site.station.waitForExit(15000));
            QCOMPARE(site.station.exitCode(), 1);
            QVERIFY(connectionRefused(site.port));
        } else {
            QVERIFY(waitListening(site.port));
            QStringList shown;
            for (const QJsonValue& w : site.status()[u"configWarnings"].toArray())
                shown << w.toString();
            QCOMPARE(shown, warnings);
        }
        const QString output = QString::fromUtf8(site.station.output());
        // Standard error: each finding once (the system's words may follow an address's).
        for (const QString& w : warnings)
            QVERIFY2(output.count(QStringLiteral(" settings: ") + w) == 1, qPrintable(output));
        for (const QString& e : errors)
            QVERIFY2(output.count(QStringLiteral(" settings error: ") + e) == 1,
                     qPrintable(output));
        QCOMPARE(output.count(QStringLiteral(" settings")), warnings.size() + errors.size());
        QCOMPARE(output.contains(QStringLiteral("The HTTP server is not started")), refused);
        QVERIFY(!output.contains(QStringLiteral("s3cret")));
        // The file as the operator wrote it: never rewritten with defaults.
        QFile file(site.configPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), site.config(network, rest));
    }

    void brokerSettingsRefused_data() {
        QTest::addColumn<QByteArray>("mqtt");
        QTest::addColumn<QString>("why");
        const QString level = QStringLiteral(" must be one topic level: not empty, no / + #");
        QTest::newRow("+ in Site") << QByteArray("Site=yard+1\n") << "[Mqtt] Site" + level;
        QTest::newRow("# in Site") << QByteArray("Site=#\n") << "[Mqtt] Site" + level;
        QTest::newRow("/ in Station") << QByteArray("Station=a/b\n") << "[Mqtt] Station" + level;
    }

    // [Mqtt] settings that cannot make topics: the link stays off, and the station says so in
    // its status and its health, not only in the log; the lights work as ever.
    void brokerSettingsRefused() {
        QFETCH(QByteArray, mqtt);
        QFETCH(QString, why);
        Site site;
        QVERIFY(site.plugLine());
        site.station.writeConfig(
            site.config({}, "[Mqtt]\nEnabled=1\nHost=127.0.0.1\nPort=1\n" + mqtt));
        QVERIFY(site.startOnLine());
        QTRY_COMPARE(site.status()[u"configWarnings"].toArray(),
                     QJsonArray{QStringLiteral("MQTT is off: ") + why});
        const QByteArray health = site.ask(get("/api/health"));
        QCOMPARE(statusOf(health), 503);
        QVERIFY2(jsonOf(health)[u"reasons"].toArray().contains(
                     QJsonValue(QStringLiteral("broker settings refused: ") + why)),
                 health.constData());
        QCOMPARE(bodyOf(stationGet(site.port, "SetTrafficState=0100")), QByteArray("Success"));
        QVERIFY(site.lightsSaid(lightsLine("0100")));
    }

    void secretInAReadableFile_data() {
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("holds"); // empty: no warning
        const QByteArray token = "[Network]\nWriteToken=s3cret\n";
        QTest::newRow("token, everyone reads") << token << 0644 << "[Network] WriteToken";
        QTest::newRow("token, the group reads") << token << 0640 << "[Network] WriteToken";
        QTest::newRow("token, owner only") << token << 0600 << "";
        QTest::newRow("password, everyone reads")
            << QByteArray("[Mqtt]\nPassword=s3cret\n") << 0604 << "[Mqtt] Password";
        QTest::newRow("both") << token + "[Mqtt]\nPassword=s3cret\n"
                              << 0644 << "[Network] WriteToken and [Mqtt] Password";
        QTest::newRow("empty token, everyone reads")
            << QByteArray("[Network]\nWriteToken=\n") << 0644 << "";
    }

    // A settings file holding a secret that other users may read: a warning naming the file
    // and its mode, never the secret.
    void secretInAReadableFile() {
        QFETCH(QByteArray, rest);
        QFETCH(int, mode);
        QFETCH(QString, holds);
        Site site;
        QVERIFY(site.plugLine());
        // The protection keys in the file's own [Network] section, the rest after [Journal].
        QByteArray text = site.config();
        if (rest.startsWith("[Network]\n")) {
            const qsizetype mqtt = rest.indexOf("[Mqtt]");
            const QByteArray network = rest.mid(10, mqtt < 0 ? -1 : mqtt - 10);
            text = site.config(network, mqtt < 0 ? QByteArray() : rest.mid(mqtt));
        } else {
            text = site.config({}, rest);
        }
        site.station.writeConfig(text);
        QVERIFY(QFile::setPermissions(site.configPath(), fileModeFlags(mode)));
        site.start();
        QVERIFY(waitListening(site.port));
        QStringList expected;
        if (!holds.isEmpty())
            expected << QStringLiteral("the settings file %1 holds %2 and users other than its "
                                       "owner may read it (mode 0%3): let only its owner read it "
                                       "(chmod 600)")
                            .arg(site.configPath(), holds)
                            .arg(mode, 0, 8);
        QStringList shown;
        for (const QJsonValue& w : site.status()[u"configWarnings"].toArray())
            shown << w.toString();
        QCOMPARE(shown, expected);
        QVERIFY(!site.station.output().contains("s3cret"));
    }

    // Debug lines ([System] Debug=1) never show the token: not in a near miss of `token=`, not
    // encoded, not in the path, and no parameter named like a token.
    void debugLinesHideTheToken() {
        Site site;
        QVERIFY(site.plugLine());
        site.station.writeConfig(site.config("WriteToken=Tok3n-Xy\n")
                                     .replace("PromptClose=0\n", "PromptClose=0\nDebug=1\n"));
        QVERIFY(site.startOnLine());
        const QList<QByteArray> targets = {
            "/?SetTrafficState=0100%26token%3DTok3n-Xy",
            "/?SetTrafficState=0100;token=Tok3n-Xy",
            "/?SetTrafficState=0100&token+=Tok3n-Xy",
            "/?SetTrafficState=0100&access_token=Tok3n-Xy",
            "/Tok3n-Xy/?SetTrafficState=0100",
            "/?SetTrafficState=0100&x=%54ok3n-Xy",
            "/?GetWeight&api_token=other-s3cret",
        };
        for (const QByteArray& target : targets)
            site.ask(get(target));
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += site.station.output()).count("HTTP request: ") >= targets.size(), 10000);
        QVERIFY2(!output.contains("Tok3n") && !output.contains("%54ok3n") &&
                     !output.contains("other-s3cret"),
                 output.constData());
        QVERIFY2(output.contains("access_token=***"), output.constData());
    }

    void settingsFileNoText_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: the settings file is a folder
        QTest::addColumn<QString>("why");
        QTest::newRow("a folder") << QByteArray() << "it is a folder";
        QTest::newRow("UTF-16") << QByteArray("\xFF\xFE[\0N\0]\0", 8)
                                << "it is UTF-16 text; save it as UTF-8";
        QRandomGenerator random(21);
        QByteArray noise;
        for (int i = 0; i < 256; ++i)
            noise.append(char(random.bounded(256)));
        noise[0] = 'x';
        noise[1] = '\0';
        QTest::newRow("random bytes") << noise << "line 1 holds a NUL byte";
        QTest::newRow("Windows-1251 in a value")
            << QByteArray("[Connection]\nPort=\xcf\xee\xf0\xf2\n") << "line 2 is not UTF-8 text";
    }

    // A settings file that exists but is no text: an error at start saying why, exit 1, and
    // the file left as it is; never a station running on defaults.
    void settingsFileNoText() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        Site site;
        if (bytes.isEmpty())
            QVERIFY(QDir().mkdir(site.configPath()));
        else
            site.station.writeConfig(bytes);
        site.start();
        QVERIFY(site.station.waitForExit(15000));
        QCOMPARE(site.station.exitCode(), 1);
        const QString output = QString::fromUtf8(site.station.output());
        QVERIFY2(output.contains(QStringLiteral("The settings file ") + site.configPath() +
                                 QStringLiteral(" cannot be read as text: ") + why),
                 qPrintable(output));
        if (!bytes.isEmpty()) {
            QFile file(site.configPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), bytes);
        }
    }

    // An empty settings file is text: the program runs on the defaults, and says so.
    void emptySettingsFileIsSaid() {
        Site site;
        site.station.writeConfig({});
        site.start();
        const QByteArray said =
            "settings: the file holds no section: every setting has its default";
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += site.station.output()).contains(said), 10000);
        QVERIFY(site.station.isRunning());
        QCOMPARE(site.station.stop(), 0);
    }

    // ---- a failed write changes nothing ---------------------------------------------------

    void failedWriteNeverArrives_data() {
        QTest::addColumn<QByteArray>("before"); // set while the line is up; empty: none
        QTest::newRow("from the start-up state") << QByteArray();
        QTest::newRow("after 1001") << QByteArray("1001");
    }

    // The line is cut; SetTrafficState=0110 and PUT 0110 are answered 503 and change nothing;
    // the line comes back and the reconnect push sends the last state the line took: never
    // the refused green.
    void failedWriteNeverArrives() {
        QFETCH(QByteArray, before);
        Site site;
        QVERIFY(site.plugLine());
        site.station.writeConfig(site.config());
        QVERIFY(site.startOnLine());
        const QByteArray took = before.isEmpty() ? QByteArray("0000") : before;
        if (!before.isEmpty()) {
            QCOMPARE(bodyOf(stationGet(site.port, "SetTrafficState=" + before)),
                     QByteArray("Success"));
            QVERIFY(site.lightsSaid(lightsLine(before)));
        }

        site.unplugLine();
        QTRY_COMPARE_WITH_TIMEOUT(site.status()[u"line"].toObject()[u"state"].toString(),
                                  QStringLiteral("reconnecting"), 5000);
        const QByteArray classic = stationGet(site.port, "SetTrafficState=0110");
        QCOMPARE(statusOf(classic), 503);
        QCOMPARE(bodyOf(classic), QByteArray("Port not connected"));
        const QByteArray api = site.ask(putLights("0110"));
        QCOMPARE(statusOf(api), 503);
        QCOMPARE(jsonOf(api)[u"lights"].toObject()[u"state"].toString(), QString(took));
        QCOMPARE(bodyOf(stationGet(site.port, "GetTrafficState")), took);

        QVERIFY(site.plugLine());
        QVERIFY(site.lightsSaid(lightsLine(took), 10000));
        QTest::qWait(500);
        QCOMPARE(site.lightsLines(), QByteArrayList{lightsLine(took)});
        const QJsonObject lights = site.status()[u"lights"].toObject();
        QCOMPARE(lights[u"state"].toString(), QString(took));
        QCOMPARE(lights[u"delivered"].toBool(), true);
        QCOMPARE(site.station.stop(), 0);
    }

    // After kill -9 with lights 1001 and a start without the line: the start record says the
    // run before ended without a stop and what the lights last were, the first light record
    // starts from them, and the status shows the lights as not delivered. A clean stop
    // leaves the next start record without those facts.
    void startAfterAKilledRun() {
        Site site;
        QVERIFY(site.plugLine());
        site.station.writeConfig(site.config());
        QVERIFY(site.startOnLine());
        QCOMPARE(bodyOf(stationGet(site.port, "SetTrafficState=1001")), QByteArray("Success"));
        QVERIFY(site.lightsSaid(lightsLine("1001")));
        const QJsonArray first = site.journal();
        const qint64 lastSeq = first.last()[u"seq"].toInteger();
        ::kill(pid_t(site.station.pid()), SIGKILL);
        QVERIFY(site.station.waitForExit(5000));

        site.station.writeConfig(site.config({}, {}, false));
        site.start();
        QVERIFY(waitListening(site.port));
        QCOMPARE(site.status()[u"lights"].toObject()[u"delivered"].toBool(true), false);
        QJsonArray records = site.journal();
        // The start without the line has other settings: its config record aside, the start
        // and the start-up light record follow the killed run's records.
        QJsonArray since;
        for (qsizetype i = first.size(); i < records.size(); ++i) {
            if (records[i][u"kind"].toString() != u"config")
                since.append(records[i]);
        }
        QCOMPARE(since.size(), 2);
        const QJsonObject start = since[0].toObject();
        QCOMPARE(start[u"event"].toString(), QStringLiteral("start"));
        const QJsonObject facts = start[u"facts"].toObject();
        QCOMPARE(facts[u"previousRun"].toString(), QStringLiteral("no stop"));
        QCOMPARE(facts[u"previousSeq"].toInteger(), lastSeq);
        QCOMPARE(facts[u"previousLights"].toString(), QStringLiteral("1001"));
        const QJsonObject startUp = since[1].toObject();
        QCOMPARE(startUp[u"source"].toString(), QStringLiteral("start-up"));
        QCOMPARE(startUp[u"old"].toString(), QStringLiteral("1001"));
        QCOMPARE(startUp[u"delivery"].toString(), QStringLiteral("Port not connected"));

        QCOMPARE(site.station.stop(), 0);
        site.start();
        QVERIFY(waitListening(site.port));
        records = site.journal();
        const QJsonObject clean = records[records.size() - 2].toObject();
        QCOMPARE(clean[u"event"].toString(), QStringLiteral("start"));
        const QJsonObject cleanFacts = clean[u"facts"].toObject();
        for (const char* fact : {"previousRun", "previousSeq", "previousLights"})
            QVERIFY2(!cleanFacts.contains(QLatin1StringView(fact)), fact);
        QCOMPARE(cleanFacts[u"journal"].toString(), QStringLiteral("plain"));
    }

    // ---- the occupied platform -----------------------------------------------------------

    void occupiedPlatform_data() {
        QTest::addColumn<QByteArray>("safety");  // the [Safety] lines
        QTest::addColumn<QStringList>("line");   // the simulator's arguments
        QTest::addColumn<QByteArray>("command"); // SetTrafficState's value
        QTest::addColumn<bool>("json");          // through PUT /api/lights instead
        QTest::addColumn<bool>("refused");
        const QStringList heavy{"--weight", "12.34"};
        QTest::newRow("off by default")
            << QByteArray() << heavy << QByteArray("1000") << false << false;
        QTest::newRow("occupied") << QByteArray("OccupiedAbove=10\nEntryLights=1000\n") << heavy
                                  << QByteArray("1000") << false << true;
        QTest::newRow("occupied, over the API")
            << QByteArray("OccupiedAbove=10\nEntryLights=1000\n") << heavy << QByteArray("1000")
            << true << true;
        QTest::newRow("at the limit") << QByteArray("OccupiedAbove=12,34\nEntryLights=1000\n")
                                      << heavy << QByteArray("1000") << false << true;
        QTest::newRow("below the limit") << QByteArray("OccupiedAbove=20\nEntryLights=1000\n")
                                         << heavy << QByteArray("1000") << false << false;
        QTest::newRow("not an entry light") << QByteArray("OccupiedAbove=10\nEntryLights=1000\n")
                                            << heavy << QByteArray("0100") << false << false;
        QTest::newRow("every light an entry when not said")
            << QByteArray("OccupiedAbove=10\n") << heavy << QByteArray("0001") << false << true;
        QTest::newRow("no current weight")
            << QByteArray("OccupiedAbove=10\nEntryLights=1000\n") << QStringList{"--silent"}
            << QByteArray("1000") << false << true;
        QTest::newRow("no current weight, off")
            << QByteArray() << QStringList{"--silent"} << QByteArray("1000") << false << false;
    }

    // While the weight is at or above OccupiedAbove, or not current, a change that turns an
    // entry light green is refused: 409 "Platform occupied", a journal record, nothing on the
    // line.
    void occupiedPlatform() {
        QFETCH(QByteArray, safety);
        QFETCH(QStringList, line);
        QFETCH(QByteArray, command);
        QFETCH(bool, json);
        QFETCH(bool, refused);
        Site site;
        QVERIFY(site.plugLine(line));
        site.station.writeConfig(site.config({}, "[Safety]\n" + safety));
        QVERIFY(site.startOnLine());
        if (!line.contains(QStringLiteral("--silent")))
            QTRY_COMPARE_WITH_TIMEOUT(statusOf(stationGet(site.port, "GetWeight")), 200, 5000);

        const QByteArray answer = json ? site.ask(putLights(command))
                                       : stationGet(site.port, "SetTrafficState=" + command);
        if (!refused) {
            QCOMPARE(statusOf(answer), 200);
            QVERIFY(site.lightsSaid(lightsLine(command)));
            return;
        }
        QCOMPARE(statusOf(answer), 409);
        QCOMPARE(json ? jsonOf(answer)[u"error"].toString().toUtf8() : bodyOf(answer),
                 QByteArray("Platform occupied"));
        QTest::qWait(300);
        QCOMPARE(site.lightsLines(), QByteArrayList{AllRed});
        QCOMPARE(bodyOf(stationGet(site.port, "GetTrafficState")), QByteArray("0000"));
        const QJsonObject last = site.journal().last().toObject();
        // The trace of refused writes: a record per source and cause a minute.
        QCOMPARE(last[u"kind"].toString(), QStringLiteral("refusal"));
        QCOMPARE(last[u"event"].toString(), QStringLiteral("refused"));
        QCOMPARE(last[u"detail"].toString(), QStringLiteral("409 Platform occupied"));
        // A change to red is never refused.
        QCOMPARE(bodyOf(stationGet(site.port, "SetTrafficState=0000")), QByteArray("Success"));
    }

    // ---- the journal, a page at a time ---------------------------------------------------

    // Pages of at most 500 records with a cursor to the next; past the workers' cap (64
    // waiting or served) a reader gets 503 with Retry-After while GetWeight is answered.
    void journalPages() {
        Site site;
        QVERIFY(QDir().mkpath(site.journalDir()));
        writeJournalDays(site.journalDir(), 1, 1100);
        QVERIFY(site.plugLine());
        site.station.writeConfig(site.config());
        QVERIFY(site.startOnLine());

        QJsonObject page = jsonOf(site.ask(get("/api/journal")));
        QCOMPARE(page[u"records"].toArray().size(), 500);
        QCOMPARE(page[u"more"].toBool(), true);
        QCOMPARE(page[u"next"].toInteger(), 500);
        page = jsonOf(site.ask(get("/api/journal?since=500")));
        QCOMPARE(page[u"records"].toArray().first()[u"seq"].toInteger(), 501);
        QCOMPARE(page[u"next"].toInteger(), 1000);
        page = jsonOf(site.ask(get("/api/journal?since=1000")));
        QCOMPARE(page[u"more"].toBool(), false);
        QVERIFY(page[u"next"].isNull());
        QCOMPARE(page[u"records"].toArray().last()[u"source"].toString(),
                 QStringLiteral("start-up"));

        int busy = 0;
        for (int round = 0; round < 5 && busy == 0; ++round) {
            std::vector<std::future<QByteArray>> readers;
            for (int i = 0; i < 100; ++i)
                readers.push_back(exchangeAsync("127.0.0.1", site.port, get("/api/journal"), 20s));
            QTRY_COMPARE_WITH_TIMEOUT(statusOf(stationGet(site.port, "GetWeight")), 200, 5000);
            for (auto& reader : readers) {
                const QByteArray answer = reader.get();
                const int status = statusOf(answer);
                QVERIFY2(status == 200 || status == 503, answer.left(200).constData());
                if (status == 503) {
                    ++busy;
                    QVERIFY2(answer.contains("\r\nRetry-After: 1\r\n"), answer.constData());
                    QVERIFY(jsonOf(answer)[u"error"].toString().startsWith(u"busy"));
                }
            }
        }
        QVERIFY(busy > 0);
    }
};

QTEST_GUILESS_MAIN(FailClosedTest)
#include "tst_failclosed.moc"
