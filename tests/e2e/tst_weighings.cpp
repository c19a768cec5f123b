// Registered weighings on the real program and the line simulator: a weighing is registered
// only on a settled weight (within waitMs), once per return to zero, with ids that survive a
// restart and a kill; its signature checks with the `openssl` command and the journal tool,
// and a receipt with any field changed does not.

#include "support/Files.h"
#include "support/ProgramRun.h"
#include "support/RawHttp.h"
#include "support/SimulatorProcess.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using namespace kelvarin::test;

namespace {

// Hands back status and body unchecked, so callers can test refusals as well as the 201 answer,
// whose body holds the `weighing` object.
JsonAnswer registerWeighing(quint16 port, const QByteArray& body) {
    return jsonRequest(port, "POST", "/api/weighings", body);
}

// The signed text as docs/api.md describes it, made here from the weighing object.
QByteArray signedText(const QJsonObject& w) {
    // Kept as a QJsonValue because it has three states: toBool() on a null gives false, and the
    // text would then say `positioned=false` where the signature covers `positioned=null`.
    const QJsonValue positioned = w.value(u"positioned");
    const auto text = [&w](const char* key) {
        return w.value(QLatin1StringView(key)).toString().toUtf8();
    };
    // The signature covers these exact bytes, so the order of the fields, the number format and
    // the final line end all count. A value of 20.5 is written with two decimals, as
    // `value=20.50`.
    return "kelvarin-weighing-1\nid=" + QByteArray::number(w.value(u"id").toInteger()) +
           "\ntime=" + text("time") +
           "\nvalue=" + QByteArray::number(w.value(u"value").toDouble(), 'f', 2) +
           "\ntext=" + text("text") + "\nunit=" + text("unit") +
           "\nstable=" + (w.value(u"stable").toBool() ? "true" : "false") + "\npositioned=" +
           (positioned.isNull()   ? "null"
            : positioned.toBool() ? "true"
                                  : "false") +
           "\nref=" + text("ref") + "\nvehicle=" + text("vehicle") + "\nsource=" + text("source") +
           "\nreading=" + QByteArray::number(w.value(u"reading").toInteger()) + "\n";
}

} // namespace

// The slots build on each other and run in the order they are declared, on one station and one
// journal. The first registers id 1 and the second id 2; signatureVerifies() counts those two and
// writes pub.pem; idsSurviveRestartAndKill() adds ids 3 and 4 and uses that file again. A weighing
// added or removed in one slot shifts the ids expected in those after it.
class WeighingsTest : public QObject {
    Q_OBJECT

    Simulator sim;
    StationProcess station;
    // Chosen once for the whole run: config() writes it into each configuration, so a restarted
    // station is asked on the same port.
    quint16 port = freePort();
    QTemporaryDir files;

    void startStation() {
        station.start();
        QVERIFY(waitListening(port, 20s));
    }

    // The simulator takes one command per line. Qt buffers the write, and the tests go on with
    // plain sleeps that run no event loop, so the bytes are pushed out here.
    void say(const QByteArray& command) {
        sim.write(command + '\n');
        sim.waitForBytesWritten(1000);
    }
    // Returns before the station has seen the weight; settledAt() or a request with `waitMs` has
    // to follow where the settled value matters.
    void setWeight(const QByteArray& kg) { say("w " + kg); }

    // Waits until the station shows this weight as stable.
    bool settledAt(double kg) {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const QJsonObject w = jsonRequest(port, "GET", "/api/weight").body;
            // The stable flag alone is not enough: just after a change the station may still show
            // the previous weight as stable. After `w 0` on a platform holding 20.5, a stable 20.5
            // must not pass for zero.
            if (w.value(u"stable").toBool() && qAbs(w.value(u"value").toDouble() - kg) < 0.001)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    // Zero, then a weight, settled both: a new truck on the platform.
    void nextTruck(const QByteArray& kg) {
        // Zero has to be seen settled before the new weight is set. If the weight went straight
        // from one truck to the next, the station would refuse the second with "No return to
        // zero".
        setWeight("0");
        QVERIFY(settledAt(0));
        setWeight(kg);
        QVERIFY(settledAt(kg.toDouble()));
    }

    QString journalDir() const { return station.workDir() + QStringLiteral("/journal"); }

    // The simulator's port name. initTestCase() sets it before the first config() call, which
    // writes it into the configuration.
    QString line;
    // `more` is appended after the [Weighing] keys, so text for another section must begin with
    // its own header, as "[Mqtt]\nPassword=..." does. With the values here, weights must hold for
    // 400 ms to be stable.
    QByteArray config(const QByteArray& minWeight, bool debug = false,
                      const QByteArray& more = {}) const {
        return configText(
            {.port = line,
             .autoOpen = true,
             .netPort = port,
             .debug = debug,
             .extra = "[Weight]\nPollAtStart=1\nStableMs=400\n[Weighing]\nMinWeight=" + minWeight +
                      "\nZeroBand=0.5\nUnit=kg\n" + more});
    }
    // Every byte of the journal's files.
    QByteArray journalBytes() const {
        QByteArray all;
        // The files are read in name order, QDir's default. The bytes stay unparsed, so a search
        // in them covers whatever kind of record holds the text.
        for (const QString& name : QDir(journalDir()).entryList(QDir::Files)) {
            QFile f(QDir(journalDir()).filePath(name));
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }
    // The journal's `config` records, in order.
    QList<QJsonObject> configRecords() const {
        QList<QJsonObject> found;
        for (const QByteArray& l : journalBytes().split('\n')) {
            // A line that is not a JSON object, such as the empty piece after the last line end,
            // gives an empty object without a `kind` and is passed over.
            const QJsonObject r = QJsonDocument::fromJson(l).object();
            if (r.value(u"kind").toString() == u"config")
                found << r;
        }
        return found;
    }
    qint64 configChanges() {
        // A missing counter gives -1, which cannot be mistaken for a count of 0.
        return jsonRequest(port, "GET", "/api/identity").body.value(u"configChanges").toInteger(-1);
    }
    void restartWith(const QByteArray& configText) {
        // The station is stopped before its configuration is rewritten, so the change falls
        // between two starts and not into a running program.
        station.stop();
        station.writeConfig(configText);
        startStation();
    }

private Q_SLOTS:
    void initTestCase() {
        // Must come first: config() below needs the port name. The simulator outlives the
        // station's restarts, so its weight stays on the platform through them.
        line = startSimulator(sim, {QStringLiteral("--weight"), QStringLiteral("0")});
        QVERIFY(!line.isEmpty());
        station.writeConfig(config("5"));
        station.setArguments({QStringLiteral("--headless")});
        startStation();
    }

    void cleanupTestCase() { station.stop(); }

    // A moving weight is refused at once, and after waitMs; a ramp that settles within
    // waitMs is registered on the settled weight.
    void onlyASettledWeightIsRegistered() {
        QVERIFY(settledAt(0));
        say("ramp");
        // The last settled weight was zero; the pause is three times StableMs, so the ramp is well
        // under way when the request comes.
        QThread::msleep(1200);
        JsonAnswer a = registerWeighing(port, R"({"ref":"T-1"})");
        QCOMPARE(a.status, 409);
        QCOMPARE(a.body.value(u"error").toString(), QStringLiteral("Not stable"));
        QElapsedTimer waited;
        waited.start();
        a = registerWeighing(port, R"({"waitMs":1000})");
        QCOMPARE(a.status, 409);
        QCOMPARE(a.body.value(u"error").toString(), QStringLiteral("Not stable"));
        // 50 ms of slack for the difference between the two processes' clocks; an answer that
        // ignored `waitMs` would come far sooner.
        QVERIFY2(waited.elapsed() >= 950, qPrintable(QString::number(waited.elapsed())));

        setWeight("20.5");
        // No settledAt() before this: the request itself has to wait for the weight to settle. The
        // Cyrillic ref also brings non-ASCII text into the signature check later.
        a = registerWeighing(port, R"({"ref":"Order 7 «Север»","vehicle":"A123BC","waitMs":8000})");
        QCOMPARE(a.status, 201);
        const QJsonObject w = a.body.value(u"weighing").toObject();
        // The two refusals above used up no id.
        QCOMPARE(w.value(u"id").toInteger(), 1);
        QCOMPARE(w.value(u"value").toDouble(), 20.5);
        QCOMPARE(w.value(u"unit").toString(), QStringLiteral("kg"));
        QCOMPARE(w.value(u"stable").toBool(), true);
        // isNull() is false for a missing member, so this also requires `positioned` to be
        // present.
        QVERIFY(w.value(u"positioned").isNull());
        QCOMPARE(w.value(u"ref").toString(), QStringLiteral("Order 7 «Север»"));
        QCOMPARE(w.value(u"source").toString(), QStringLiteral("api 127.0.0.1"));
        QVERIFY(w.value(u"journalSeq").toInteger() > 0);
        QCOMPARE(w.value(u"hash").toString().size(), 64);
        // GET answers the same object.
        const JsonAnswer one = jsonRequest(port, "GET", "/api/weighings/1");
        QCOMPARE(one.status, 200);
        QCOMPARE(one.body.value(u"weighing").toObject(), w);
        QCOMPARE(jsonRequest(port, "GET", "/api/weighings/2").status, 404);
    }

    // The same truck twice is refused until the platform comes back to zero.
    void oneWeighingPerReturnToZero() {
        // The 20.5 kg of the test before is still on the platform, settled and already registered.
        JsonAnswer a = registerWeighing(port, "{}");
        QCOMPARE(a.status, 409);
        QCOMPARE(a.body.value(u"error").toString(), QStringLiteral("No return to zero"));
        setWeight("0");
        QVERIFY(settledAt(0));
        // 3 kg lies between ZeroBand (0.5) and MinWeight (5): neither zero nor enough to register.
        setWeight("3");
        QVERIFY(settledAt(3));
        a = registerWeighing(port, "{}");
        QCOMPARE(a.status, 409);
        QCOMPARE(a.body.value(u"error").toString(), QStringLiteral("Below minimum"));
        // Goes from 3 to 30 without another zero: the refusal for being below the minimum must not
        // have used up the return to zero.
        setWeight("30");
        QVERIFY(settledAt(30));
        a = registerWeighing(port, R"({"vehicle":"B2"})");
        QCOMPARE(a.status, 201);
        QCOMPARE(a.body.value(u"weighing").toObject().value(u"id").toInteger(), 2);
        // `since` excludes the id it names: of ids 1 and 2, only 2 comes back.
        const JsonAnswer page = jsonRequest(port, "GET", "/api/weighings?since=1");
        QCOMPARE(page.status, 200);
        const QJsonArray list = page.body.value(u"weighings").toArray();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).toObject().value(u"vehicle").toString(), QStringLiteral("B2"));
    }

    void badRequestsAreRefused_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("status");
        // The body itself is valid, so only the content type can cause the refusal.
        QTest::newRow("not JSON type") << QByteArray("{}") << QByteArray("text/plain") << 415;
        QTest::newRow("not JSON") << QByteArray("ref=1") << QByteArray("application/json") << 400;
        // Many JSON readers quietly keep just one of two equal names; here the request has to be
        // refused.
        QTest::newRow("name twice")
            << QByteArray(R"({"ref":"a","ref":"b"})") << QByteArray("application/json") << 400;
        QTest::newRow("ref too long") << ("{\"ref\":\"" + QByteArray(65, 'x') + "\"}")
                                      << QByteArray("application/json") << 400;
        // In the raw string `\n` is a JSON escape, so the JSON is valid and the line end appears
        // only in the decoded value. In the signed text it would start a line of its own, `id=9`,
        // that looks like another field.
        QTest::newRow("vehicle with a line end")
            << QByteArray(R"({"vehicle":"A\nid=9"})") << QByteArray("application/json") << 400;
        QTest::newRow("waitMs too long")
            << QByteArray(R"({"waitMs":10001})") << QByteArray("application/json") << 400;
        // Names are matched by case: `Ref` is refused, not ignored, so a misspelt name cannot lose
        // the reference unnoticed.
        QTest::newRow("unknown member")
            << QByteArray(R"({"Ref":"x"})") << QByteArray("application/json") << 400;
    }

    void badRequestsAreRefused() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        QFETCH(int, status);
        // The 30 kg truck is still on the platform without a return to zero, so a request that
        // passed the body check would get 409 and not the status expected here.
        const JsonAnswer a = jsonRequest(port, "POST", "/api/weighings", body, type);
        QCOMPARE(a.status, status);
        QVERIFY(!a.body.value(u"error").toString().isEmpty());
    }

    // The signature checks with openssl alone and with the journal tool; a receipt with any
    // field changed does not.
    void signatureVerifies() {
        const JsonAnswer identity = jsonRequest(port, "GET", "/api/identity");
        QCOMPARE(identity.status, 200);
        // Still two: none of the refused requests above registered anything.
        QCOMPARE(identity.body.value(u"weighings").toInteger(), 2);
        QCOMPARE(identity.body.value(u"build").toString().size(), 64);
        const QByteArray metrics = bodyOf(stationRequest(port, "GET", "/metrics"));
        QVERIFY(metrics.contains("build=\"" + identity.body.value(u"build").toString().toLatin1() +
                                 '"'));
        const QString pub = files.filePath(QStringLiteral("pub.pem"));
        writeFile(pub, identity.body.value(u"publicKey").toString().toUtf8());
        const QString der = files.filePath(QStringLiteral("pub.der"));
        // The fingerprint is the SHA-256 of the key in DER form, not of the PEM text, so the key
        // is converted before it is hashed.
        QCOMPARE(runProgram(QStringLiteral("openssl"),
                            {QStringLiteral("pkey"), QStringLiteral("-pubin"),
                             QStringLiteral("-in"), pub, QStringLiteral("-outform"),
                             QStringLiteral("DER"), QStringLiteral("-out"), der})
                     .exitCode,
                 0);
        QCOMPARE(QCryptographicHash::hash(fileBytes(der), QCryptographicHash::Sha256).toHex(),
                 identity.body.value(u"keyFingerprint").toString().toLatin1());
        // The private key is for its owner alone. Qt reports the owner's rights a second time as
        // those of the current user, hence the User flags.
        QCOMPARE(QFile::permissions(station.workDir() + QStringLiteral("/weighing-key.pem")),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);

        const QJsonObject w =
            jsonRequest(port, "GET", "/api/weighings/1").body.value(u"weighing").toObject();
        const QString text = files.filePath(QStringLiteral("text"));
        const QString sig = files.filePath(QStringLiteral("sig"));
        writeFile(text, signedText(w));
        // The station gives the signature in base64, while openssl reads the raw bytes.
        writeFile(sig, QByteArray::fromBase64(w.value(u"signature").toString().toLatin1()));
        // `-rawin` tells openssl that the input is the message itself and not a digest made
        // beforehand.
        ProgramRun said = runProgram(QStringLiteral("openssl"),
                                     {QStringLiteral("pkeyutl"), QStringLiteral("-verify"),
                                      QStringLiteral("-pubin"), QStringLiteral("-inkey"), pub,
                                      QStringLiteral("-rawin"), QStringLiteral("-in"), text,
                                      QStringLiteral("-sigfile"), sig});
        QCOMPARE(said.exitCode, 0);
        QVERIFY2(said.output.contains(u"Signature Verified Successfully"), qPrintable(said.output));

        const QString receipt = files.filePath(QStringLiteral("receipt.json"));
        writeFile(receipt, QJsonDocument(w).toJson());
        // The unchanged receipt has to pass first, so that the failures below can only come from
        // the changed field.
        QCOMPARE(journalTool({QStringLiteral("receipt"), pub, receipt}).exitCode, 0);
        // One entry for each field in signedText(), then the signature itself. `journalSeq` and
        // `hash` are not in the signed text and so not listed. Each value must differ from the one
        // registered, or the receipt would stay valid.
        const QList<std::pair<const char*, QJsonValue>> changes{
            {"id", 9},
            {"time", "2026-01-01T00:00:00.000Z"},
            {"value", 20.6},
            {"text", "20,6"},
            {"unit", "t"},
            {"stable", false},
            {"positioned", true},
            {"ref", "Order 8"},
            {"vehicle", "X1"},
            {"source", "api 10.0.0.1"},
            {"reading", 1},
            {"signature", QString(88, u'A')}};
        for (const auto& [field, value] : changes) {
            // A fresh copy each round, so exactly one field is wrong at a time.
            QJsonObject changed = w;
            changed.insert(QLatin1StringView(field), value);
            writeFile(receipt, QJsonDocument(changed).toJson());
            said = journalTool({QStringLiteral("receipt"), pub, receipt});
            QCOMPARE(said.exitCode, 1);
            QVERIFY2(said.output.startsWith(u"invalid"), field);
        }
    }

    // Ids go on after a stop and after a kill; the chain and every signature verify.
    void idsSurviveRestartAndKill() {
        const QJsonObject identity = jsonRequest(port, "GET", "/api/identity").body;
        station.stop();
        startStation();
        // The start record names the software, its key and the last weighing's id.
        QJsonObject start;
        // There is no break, so the last start record in the answer is the one kept; the first
        // start has left one too.
        for (const QJsonValue r :
             jsonRequest(port, "GET", "/api/journal").body.value(u"records").toArray())
            if (r.toObject().value(u"event").toString() == u"start")
                start = r.toObject();
        const QJsonObject facts = start.value(u"facts").toObject();
        QCOMPARE(facts.value(u"build"), identity.value(u"build"));
        QCOMPARE(facts.value(u"keyFingerprint"), identity.value(u"keyFingerprint"));
        QCOMPARE(facts.value(u"lastWeighing").toInteger(), 2);
        nextTruck("25");
        JsonAnswer a = registerWeighing(port, "{}");
        QCOMPARE(a.status, 201);
        QCOMPARE(a.body.value(u"weighing").toObject().value(u"id").toInteger(), 3);

        ::kill(pid_t(station.pid()), SIGKILL);
        // The killed process must be gone before the next start, which uses the same port and
        // journal. SIGKILL leaves no time to save anything, so id 3 has to be stored already.
        QVERIFY(station.waitForExit(5000));
        startStation();
        // A truck left on the platform through the restart is not weighed again.
        QVERIFY(settledAt(25));
        a = registerWeighing(port, "{}");
        QCOMPARE(a.body.value(u"error").toString(), QStringLiteral("No return to zero"));
        nextTruck("26");
        a = registerWeighing(port, "{}");
        QCOMPARE(a.status, 201);
        QCOMPARE(a.body.value(u"weighing").toObject().value(u"id").toInteger(), 4);

        // Written by signatureVerifies() before the restarts; it still fits only if the station
        // kept its key through them.
        const QString pub = files.filePath(QStringLiteral("pub.pem"));
        const ProgramRun said = journalTool(
            {QStringLiteral("verify"), QStringLiteral("--public-key"), pub, journalDir()});
        QCOMPARE(said.exitCode, 0);
        // Ids 1 to 4, made by three runs of the station: two in the first, then one in each of the
        // others.
        QVERIFY2(said.output.contains(u"4 weighing signatures valid"), qPrintable(said.output));
    }

    // A setting changed between two starts is one `config` record naming it, and the counter
    // goes up by one; an unchanged restart, or a window-only key, adds none; a secret's change
    // is told as "changed" and its value is nowhere in the journal.
    void configChangesAreCountedAcrossStarts() {
        // Earlier starts may have left records, so the checks below compare with these two
        // starting values.
        const qsizetype records = configRecords().size();
        const qint64 count = configChanges();
        QVERIFY(count >= 0);

        restartWith(config("6"));
        QList<QJsonObject> found = configRecords();
        QCOMPARE(found.size(), records + 1);
        // `changes` is a string that itself holds a JSON array, so it is parsed a second time.
        QJsonArray changes =
            QJsonDocument::fromJson(
                found.last().value(u"facts").toObject().value(u"changes").toString().toUtf8())
                .array();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].toObject(),
                 (QJsonObject{{"key", "[Weighing] MinWeight"}, {"old", "5"}, {"new", "6"}}));
        QCOMPARE(found.last().value(u"source").toString(), QStringLiteral("start"));
        QCOMPARE(configChanges(), count + 1);

        // Only `debug` differs from the start before; it stands for the window-only keys.
        restartWith(config("6", true));
        QCOMPARE(configRecords().size(), records + 1);
        QCOMPARE(configChanges(), count + 1);

        const QByteArray token = "Tok-9f3c1e7a-secret";
        // MinWeight and `debug` stay as they were, so the password is the only difference.
        restartWith(config("6", true, "[Mqtt]\nPassword=" + token + "\n"));
        found = configRecords();
        QCOMPARE(found.size(), records + 2);
        changes = QJsonDocument::fromJson(
                      found.last().value(u"facts").toObject().value(u"changes").toString().toUtf8())
                      .array();
        QCOMPARE(changes.size(), 1);
        // The whole object is compared, so an `old` member, which could give away the earlier
        // secret, would fail here.
        QCOMPARE(changes[0].toObject(),
                 (QJsonObject{{"key", "[Mqtt] Password"}, {"new", "changed"}}));
        QCOMPARE(configChanges(), count + 2);
        QVERIFY(!journalBytes().contains(token));
        QVERIFY(!station.output().contains(token));
    }
};

QTEST_GUILESS_MAIN(WeighingsTest)
#include "tst_weighings.moc"
