// The settings file checked at start: warnings name their line, and an ambiguous or unusable
// protection setting ([Network] WriteToken, AllowWrite, Bind) is an error.

#include "FleetSettings.h"
#include "core/ConfigCheck.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "io/BindAddress.h"
#include "station/SettingsReport.h"
#include "support/Files.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::writeFile;

namespace {

// Addresses the test machine has: 127.0.0.1 only, 0.0.0.0 meaning every address.
QString fakeBindCheck(const QString& address) {
    // An empty result means the address can be listened on; any other text is the reason it
    // cannot. The comparison is exact, so blanks around an address or an empty string are refused.
    if (address == u"127.0.0.1" || address == u"0.0.0.0")
        return {};
    return QStringLiteral("refused");
}

// Renders the findings in the order they were found, so the list comparisons below pin order and
// wording as well as number.
QStringList described(const QList<ConfigFinding>& findings) {
    QStringList texts;
    for (const ConfigFinding& f : findings)
        texts << describeFinding(f);
    return texts;
}

} // namespace

// The data functions hold small settings files and the exact findings they must draw. The
// temporary directory is shared by the test functions, and rows write to the same path in it one
// after another, so each row relies on writeFile replacing the text of the row before.
class ConfigCheckTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

    // Puts the text through a real file and IniFile, so the line numbers and spellings in the
    // findings come from the same reader the program's settings go through.
    ConfigCheckResult check(const QByteArray& text) {
        const QString path = tmp.filePath("config.ini");
        writeFile(path, text);
        // The fake address check keeps the result independent of the network interfaces of the
        // machine that runs the tests.
        return checkConfig(IniFile(path).contents(), stationSettingKeys(), fakeBindCheck);
    }

private Q_SLOTS:
    void findings_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("errors");

        QTest::newRow("the file as first created")
            << QByteArray("[Connection]\nPort=COM1\nAutoOpen=0\n[System]\nPromptClose=0\nTray=0\n"
                          "[Network]\nNetPort=17000\nAutoStart=0\n")
            << QStringList{} << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{} << QStringList{};
        // Section and key names match without regard to letter case, so neither [network] nor
        // ALLOWWRITE may be taken for an unknown name.
        QTest::newRow("keys in any letter case, comments, blanks")
            << QByteArray("; c\n\n[network]\nwritetoken=s3cret\nALLOWWRITE=10.0.0.1\n")
            << QStringList{} << QStringList{};

        // Protection set in a second [Network] section: the program would read the first
        // one only and run unprotected.
        QTest::newRow("protection in a repeated [Network]")
            << QByteArray("[Network]\nNetPort=17000\n[System]\nTray=0\n[Network]\n"
                          "WriteToken=s3cret\nAllowWrite=10.0.0.1\n")
            << QStringList{"line 5: section [Network] is written again (first at line 1); the "
                           "program reads only the first, so the keys here are ignored"}
            << QStringList{"line 6: [Network] WriteToken is in a repeated [Network] section, "
                           "which the program does not read",
                           "line 7: [Network] AllowWrite is in a repeated [Network] section, "
                           "which the program does not read"};
        // An equal value does not soften this to a warning: what counts is that the line stands in
        // a section that is not read. Compare "token written twice alike", where both lines are in
        // one section.
        QTest::newRow("same token in both [Network] sections")
            << QByteArray("[Network]\nWriteToken=s3cret\n[Network]\nWriteToken=s3cret\n")
            << QStringList{"line 3: section [Network] is written again (first at line 1); the "
                           "program reads only the first, so the keys here are ignored"}
            << QStringList{"line 4: [Network] WriteToken is in a repeated [Network] section, "
                           "which the program does not read"};
        QTest::newRow("empty token, then the token")
            << QByteArray("[Network]\nWriteToken=\nWriteToken=s3cret\n") << QStringList{}
            << QStringList{"line 3: [Network] WriteToken is written again (first at line 2) with "
                           "a different value: which one holds is not clear"};
        // The second key is in small letters and still counts as a repeat of the first; the
        // message names it AllowWrite.
        QTest::newRow("two allow lists")
            << QByteArray("[Network]\nAllowWrite=10.0.0.1\nallowwrite=10.0.0.0/8\n")
            << QStringList{}
            << QStringList{"line 3: [Network] AllowWrite is written again (first at line 2) with "
                           "a different value: which one holds is not clear"};
        // The fake check accepts both addresses, so the error can come only from the two values
        // differing.
        QTest::newRow("two binds")
            << QByteArray("[Network]\nBind=127.0.0.1\nBind=0.0.0.0\n") << QStringList{}
            << QStringList{"line 3: [Network] Bind is written again (first at line 2) with a "
                           "different value: which one holds is not clear"};
        // The blanks around the equals sign are not part of the value, so both lines hold s3cret.
        // With no doubt about the value, a repeated protection key is only a warning.
        QTest::newRow("token written twice alike")
            << QByteArray("[Network]\nWriteToken=s3cret\nWriteToken = s3cret\n")
            << QStringList{"line 3: [Network] WriteToken is written again (first at line 2) with "
                           "the same value; the first is used"}
            << QStringList{};
        // In [Network] a line the program cannot read may be a protection key misspelt; a
        // protection key in any other place is not read.
        const QString passedOver =
            QStringLiteral(": a protection key written so would be passed over");
        // Follows the key name as the file spells it, which is why a row below expects
        // "allowwrite" in small letters.
        const QString notUnder = QStringLiteral(
            " is a [Network] key, but it is not under [Network]: the protection it sets is not "
            "read");
        QTest::newRow("token with a colon")
            << QByteArray("[Network]\nWriteToken:s3cret\n") << QStringList{}
            << QStringList{"line 2: this line in [Network] is not Key=Value" + passedOver};
        QTest::newRow("bind with a colon")
            << QByteArray("[Network]\nBind:127.0.0.1\n") << QStringList{}
            << QStringList{"line 2: this line in [Network] is not Key=Value" + passedOver};
        // The underscore makes each name unknown. Under [Network] that is an error, while the same
        // Write_Token under [System], further down, is only a warning.
        QTest::newRow("misspelt key")
            << QByteArray("[Network]\nWrite_Token=s3cret\nAllow_Write=10.0.0.1\n") << QStringList{}
            << QStringList{
                   "line 2: [Network] Write_Token is not a key the program reads" + passedOver,
                   "line 3: [Network] Allow_Write is not a key the program reads" + passedOver};
        // The line does parse as Key=Value, with an empty value, so here the name itself is what
        // could give a secret away.
        QTest::newRow("a secret pasted as a key name is not shown")
            << QByteArray("[Network]\ns3cret token=\n") << QStringList{}
            << QStringList{"line 2: [Network] (a name not shown) is not a key the program reads" +
                           passedOver};
        // Both rules apply at once: the repeated header draws its warning, and an unknown key
        // below it is still an error of its own.
        QTest::newRow("unknown key in a repeated [Network]")
            << QByteArray("[Network]\nNetPort=1\n[Network]\nNetPrt=2\n")
            << QStringList{"line 3: section [Network] is written again (first at line 1); the "
                           "program reads only the first, so the keys here are ignored"}
            << QStringList{"line 4: [Network] NetPrt is not a key the program reads" + passedOver};
        QTest::newRow("protection keys elsewhere")
            << QByteArray("[System]\nWriteToken=s3cret\n[Mqtt]\nallowwrite=10.0.0.1\n")
            << QStringList{}
            << QStringList{"line 2: WriteToken" + notUnder, "line 4: allowwrite" + notUnder};
        QTest::newRow("misspelt key elsewhere: a warning")
            << QByteArray("[System]\nWrite_Token=s3cret\nTray:1\n")
            << QStringList{"line 2: [System] Write_Token is not a key the program reads",
                           "line 3: this line in [System] is not Key=Value and is ignored"}
            << QStringList{};
        // The counterpart of "two allow lists": for a key that protects nothing, differing values
        // are a warning, and the first, 17000, holds.
        QTest::newRow("other key twice, different values")
            << QByteArray("[Network]\nNetPort=17000\nNetPort=18000\n")
            << QStringList{"line 3: [Network] NetPort is written again (first at line 2) with a "
                           "different value; the first is used"}
            << QStringList{};
        QTest::newRow("repeated section without protection")
            << QByteArray("[System]\nTray=0\n[System]\nTray=1\n")
            << QStringList{"line 3: section [System] is written again (first at line 1); the "
                           "program reads only the first, so the keys here are ignored"}
            << QStringList{};
        // One warning at the header stands for the whole unknown section, so the unreadable line
        // "x" under [Other] is not reported separately. A protection key is the exception and gets
        // its own error.
        QTest::newRow("unknown section")
            << QByteArray("[Netwrok]\nWriteToken=s3cret\n[Other]\nx\n")
            << QStringList{"line 1: section [Netwrok] is not one the program reads; its keys are "
                           "ignored",
                           "line 3: section [Other] is not one the program reads; its keys are "
                           "ignored"}
            << QStringList{"line 2: WriteToken" + notUnder};
        QTest::newRow("key before any section")
            << QByteArray("Tray=1\nBind=127.0.0.1\n[Network]\n")
            << QStringList{"line 1: this line lies before any section and is not read"}
            << QStringList{"line 2: Bind" + notUnder};

        // The message ends with the text the address check returned, here the fake's "refused";
        // changing that word there breaks this row.
        QTest::newRow("bind to a name")
            << QByteArray("[Network]\nBind=localhost\n") << QStringList{}
            << QStringList{"line 2: [Network] Bind=localhost cannot "
                           "be listened on: refused"};
        // The fake compares whole strings, so this row passes only if the blanks around the value
        // are removed before the check.
        QTest::newRow("bind to an address this machine has")
            << QByteArray("[Network]\nBind= 127.0.0.1 \n") << QStringList{} << QStringList{};
        // The fake would refuse an empty string, so checkConfig must not treat an empty Bind as an
        // address that failed.
        QTest::newRow("bind empty: every address")
            << QByteArray("[Network]\nBind=\n") << QStringList{} << QStringList{};
    }

    // Warnings and errors are compared as separate, complete lists: an extra finding fails the
    // row, and so does one that moves from one severity to the other.
    void findings() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, errors);
        const ConfigCheckResult result = check(file);
        QCOMPARE(described(result.warnings), warnings);
        QCOMPARE(described(result.errors), errors);
    }

    // Every key of every part that reads the settings file (the core's, the devices' and
    // [Debug]'s, the broker's, the journal's) is one the check knows: the file that writes it
    // draws no finding.
    void everyKeyReadIsKnown_data() {
        QTest::addColumn<QByteArray>("file");
        // The rows are built from the table itself, so a key added to it is tested without a
        // change here. Each file holds one key with its default value, which must therefore pass
        // the check too.
        for (const SettingKey& k : stationSettingKeys()) {
            const QByteArray row = (k.section.toString() + u'/' + k.key.toString()).toUtf8();
            QTest::newRow(row.constData())
                << (u'[' + k.section.toString() + QStringLiteral("]\n") + k.key.toString() + u'=' +
                    k.defaultValue.toString() + u'\n')
                       .toUtf8();
        }
        // Several sections together in one file, with values written out here instead of taken
        // from the table.
        QTest::newRow("the devices chosen by name, the journal keyed")
            << QByteArray("[Indicator]\nProtocol=classic\n[Lights]\nDriver=classic\n[Debug]\n"
                          "RecordLine=\n[Journal]\nKeyFile=/etc/kelvarin/journal.key\n");
    }

    void everyKeyReadIsKnown() {
        QFETCH(QByteArray, file);
        const ConfigCheckResult result = check(file);
        // Warnings must be empty too, because outside [Network] an unknown key is no more than a
        // warning.
        QCOMPARE(described(result.warnings), QStringList{});
        QCOMPARE(described(result.errors), QStringList{});
    }

    // The table and the checker agree, for each program that checks its file: a key the
    // checker takes without a finding has a descriptor in the program's table, and a
    // descriptor's key is taken. Tried with every key of both programs, each misspelt, and a
    // section no program reads.
    void checkerTakesExactlyTheTable_data() {
        QTest::addColumn<bool>("office");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QList<std::pair<QString, QString>> candidates;
        // Each key gives three candidates. For Bind they are [Network] Bind, [Network] Binds and
        // [Networks] Bind. Nothing here says which are valid; the table decides that in the test.
        for (const SettingKey& k : stationSettingKeys() + fleet::fleetSettingKeys()) {
            candidates.append({k.section.toString(), k.key.toString()});
            candidates.append({k.section.toString(), k.key.toString() + u's'});
            candidates.append({k.section.toString() + u's', k.key.toString()});
        }
        // Both programs get the candidates of both tables, so a key that only one of them knows is
        // also tried where it must draw a finding.
        for (const bool office : {false, true}) {
            for (const auto& [section, key] : candidates) {
                const QByteArray row = (QString::fromLatin1(office ? "office" : "station") +
                                        QStringLiteral(" [%1] %2").arg(section, key))
                                           .toUtf8();
                QTest::newRow(row.constData()) << office << section << key;
            }
        }
    }

    void checkerTakesExactlyTheTable() {
        QFETCH(bool, office);
        QFETCH(QString, section);
        QFETCH(QString, key);
        // The checker and the lookup below get the same table; the test is about whether they
        // agree on it.
        const SettingTable table = office ? fleet::fleetSettingKeys() : stationSettingKeys();
        const QString path = tmp.filePath("table.ini");
        // The value stays empty so that only the section and the key decide. With a made-up value,
        // Bind would fail its address check and look like a key not taken.
        writeFile(path, QStringLiteral("[%1]\n%2=\n").arg(section, key).toUtf8());
        const ConfigCheckResult result =
            checkConfig(IniFile(path).contents(), table, fakeBindCheck);
        const bool taken = result.warnings.isEmpty() && result.errors.isEmpty();
        // Fails in both directions: a key accepted without a descriptor, and a descriptor whose
        // key draws a finding.
        QCOMPARE(taken, findSettingKey(table, section, key) != nullptr);
    }

    // No finding ever quotes a value or a line that is not Key=Value: either may be a secret.
    void secretsAreNeverQuoted() {
        // Each later line gives a different finding a chance to quote the token: a differing
        // repeat, a line with a colon, and a key in a repeated section. Both tokens contain
        // s3cret, so one search covers them.
        const ConfigCheckResult result =
            check("[Network]\nWriteToken=s3cret\nWriteToken=other-s3cret\nWriteToken:s3cret\n"
                  "[Network]\nWriteToken=s3cret\n");
        // Without this, a check that found nothing would pass the loop below with no text
        // examined.
        QVERIFY(!result.errors.isEmpty());
        for (const QString& text : described(result.warnings + result.errors))
            QVERIFY2(!text.contains("s3cret"), qPrintable(text));
    }

    // The real address check: an address literal this machine has, nothing else.
    void bindAddressCheck_data() {
        // These rows depend on the machine running the tests, which must have 127.0.0.1.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("usable");
        QTest::newRow("loopback") << "127.0.0.1" << true;
        QTest::newRow("every IPv4 address") << "0.0.0.0" << true;
        QTest::newRow("a name") << "localhost" << false;
        // This address is from a block reserved for documentation, so no machine is expected to
        // have it.
        QTest::newRow("not this machine's") << "192.0.2.77" << false;
        QTest::newRow("no address") << "127.0.0.1.5" << false;
    }

    void bindAddressCheck() {
        QFETCH(QString, address);
        QFETCH(bool, usable);
        // Same contract as fakeBindCheck: empty for a usable address, otherwise the reason.
        const QString why = bindAddressProblem(address);
        QVERIFY2(why.isEmpty() == usable, qPrintable(why));
    }

    // The settings file the package installs passes without a finding.
    void packagedFileIsClean() {
        // The path is joined at compile time from a macro the build must define, and the file is
        // read from the source tree when the test runs.
        const IniFile packaged(QStringLiteral(KELVARIN_SOURCE_DIR "/packaging/config.ini"));
        const ConfigCheckResult result =
            checkConfig(packaged.contents(), stationSettingKeys(), bindAddressProblem);
        QCOMPARE(described(result.warnings), QStringList{});
        QCOMPARE(described(result.errors), QStringList{});
        // An empty Bind would pass the checks above and mean every address. This line pins the
        // packaged file to loopback; the empty fallback makes a missing key fail as well.
        QCOMPARE(packaged.readString(u"Network", u"Bind", QString()), QString("127.0.0.1"));
    }
};

// No application object is created, so code tested here must not need one or an event loop.
QTEST_APPLESS_MAIN(ConfigCheckTest)
#include "tst_configcheck.moc"
