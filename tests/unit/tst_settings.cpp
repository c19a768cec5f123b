/*
 * Checks how station settings pass between an INI file and the program's Settings, in both
 * directions. Most tests write a config.ini into a temporary folder, read it with LoadConfig and
 * compare the fields; the others hand an IniFile to InitConfig or SaveConfig and compare the text
 * left on disk. The tests share one folder and one path, so init() removes the file before each
 * run and none sees what another wrote. Two tests need no such file: one checks the baud rate
 * names, the other holds the README's table against the list of keys in the code.
 */
#include "core/IniFile.h"
#include "core/Settings.h"
#include "core/StationError.h"
#include "devices/DeviceSettings.h"
#include "station/SettingsReport.h"
#include "support/Files.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::fileBytes;
using kelvarin::test::writeFile;

namespace {

// The file's text with "\n" line ends, whatever the platform writes.
QByteArray fileText(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().replace("\r\n", "\n");
}

// The exact text InitConfig gives a new file, compared byte for byte, so order counts. BaudRate
// and the Weight section are left out, and loading falls back to 9600 and number 1 for them.
const QByteArray defaultFile = "[Connection]\nPort=COM1\nAutoOpen=0\n"
                               "[System]\nPromptClose=0\nTray=0\n"
                               "[Network]\nNetPort=17000\nAutoStart=0\n";

} // namespace

// The temporary folder lives as long as the test object and is deleted with it.
class SettingsTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString path() const { return tmp.filePath("config.ini"); }

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row. The result of
    // the removal is not checked, since there is often no file to remove.
    void init() {
        QVERIFY(tmp.isValid());
        QFile::remove(path());
    }

    void baudRateNamesInOrder() {
        QCOMPARE(baudRateNames(), QStringList({"Custom", "110", "300", "600", "1200", "2400",
                                               "4800", "9600", "14400", "19200", "38400", "56000",
                                               "57600", "115200", "128000", "256000"}));
        // The values 0 to 15 must each come back unchanged from their own name, which also rules
        // out two rates sharing a name.
        for (int i = 0; i < 16; ++i) {
            const auto rate = BaudRate(i);
            QCOMPARE(baudRateFromName(baudRateName(rate)), rate);
        }
        // Custom has no number in its name and stands for 9600, the same speed as the default
        // rate.
        QCOMPARE(baudRateValue(BaudRate::Custom), 9600);
        QCOMPARE(baudRateValue(BaudRate::br110), 110);
        QCOMPARE(baudRateValue(BaudRate::br256000), 256000);
    }

    // The README's settings table lists every key the program reads, with its default and
    // meaning as the code has them.
    void readmeListsEveryKey() {
        // The build defines the macro as a string literal, which the compiler joins with the file
        // name. The test thus reads the source tree, not the folder it runs in.
        QFile readme(QStringLiteral(KELVARIN_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        // Captures section, key, default and meaning from one table row; the default may be empty.
        // MultilineOption lets ^ and $ match at each line, without which they would match just at
        // the ends of the whole text. A row in another layout is skipped and then shows up as
        // missing in the comparison.
        const QRegularExpression row(
            QStringLiteral("^\\| `\\[(\\w+)\\]` \\| `(\\w+)` \\| `([^`]*)` \\| (.*) \\|$"),
            QRegularExpression::MultilineOption);
        // Both lists use the form "Network/NetPort=17000 meaning", so a difference in any of the
        // four parts fails the test.
        QStringList listed;
        for (const auto& match : row.globalMatch(QString::fromUtf8(readme.readAll())))
            listed << match.captured(1) + QLatin1Char('/') + match.captured(2) + QLatin1Char('=') +
                          match.captured(3) + QLatin1Char(' ') + match.captured(4);
        QStringList keys;
        for (const SettingKey& k : stationSettingKeys())
            keys << k.section.toString() + QLatin1Char('/') + k.key.toString() + QLatin1Char('=') +
                        k.defaultValue.toString() + QLatin1Char(' ') + k.meaning.toString();
        // Lists are compared element by element, so the README must also keep the order of the
        // keys in the code.
        QCOMPARE(listed, keys);
        // The default stands as text in the key table and as a number in the constant; this keeps
        // the two equal.
        QCOMPARE(settingKey(u"Network", u"NetPort").defaultValue.toInt(), DefaultNetPort);
    }

    // Keys added after the classic ten: their defaults when absent, and what a file says.
    void addedKeys_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("maxAge");
        QTest::addColumn<bool>("pollAtStart");
        QTest::addColumn<bool>("allRed");
        QTest::addColumn<bool>("exclusiveGreen");
        // An empty array still creates a file here, one without any keys, so each value must come
        // from its default.
        QTest::newRow("absent") << QByteArray() << 2000 << false << true << false;
        QTest::newRow("set") << QByteArray("[Weight]\nMaxAgeMs=0\nPollAtStart=1\n[Safety]\n"
                                           "AllRedOnExit=0\nExclusiveGreen=1\n")
                             << 0 << true << false << true;
        // A negative age becomes 0, not the default 2000. The other three keys are absent and keep
        // their defaults.
        QTest::newRow("negative age")
            << QByteArray("[Weight]\nMaxAgeMs=-5\n") << 0 << false << true << false;
    }

    void addedKeys() {
        QFETCH(QByteArray, text);
        QFETCH(int, maxAge);
        QFETCH(bool, pollAtStart);
        QFETCH(bool, allRed);
        QFETCH(bool, exclusiveGreen);
        writeFile(path(), text);
        const Settings s = LoadConfig(IniFile(path())).settings;
        QCOMPARE(s.MaxAgeMs, maxAge);
        QCOMPARE(s.PollAtStart, pollAtStart);
        QCOMPARE(s.AllRedOnExit, allRed);
        QCOMPARE(s.ExclusiveGreen, exclusiveGreen);
    }

    void journalKeys_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<int>("keepDays");
        QTest::newRow("absent") << QByteArray() << true << "journal" << 365;
        QTest::newRow("set") << QByteArray("[Journal]\nEnabled=0\nDir=/var/lib/j\nKeepDays=30\n")
                             << false << "/var/lib/j" << 30;
        // The two bad values are treated differently: an empty folder falls back to "journal",
        // while negative days become 0 and not the default 365.
        QTest::newRow("empty folder, negative days")
            << QByteArray("[Journal]\nDir=\nKeepDays=-1\n") << true << "journal" << 0;
    }

    void journalKeys() {
        QFETCH(QByteArray, text);
        QFETCH(bool, enabled);
        QFETCH(QString, dir);
        QFETCH(int, keepDays);
        writeFile(path(), text);
        const Settings s = LoadConfig(IniFile(path())).settings;
        QCOMPARE(s.JournalEnabled, enabled);
        QCOMPARE(s.JournalDir, dir);
        QCOMPARE(s.JournalKeepDays, keepDays);
    }

    void weighingKeys_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("minWeight");
        QTest::addColumn<double>("zeroBand");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("keyFile");
        QTest::newRow("absent") << QByteArray() << 0.0 << 0.0 << "kg"
                                << "weighing-key.pem";
        // MinWeight is written with a decimal comma: "200,5" must load as 200.5.
        QTest::newRow("set") << QByteArray("[Weighing]\nMinWeight=200,5\nZeroBand=20\nUnit=t\n"
                                           "KeyFile=/etc/k.pem\n")
                             << 200.5 << 20.0 << "t"
                             << "/etc/k.pem";
        // A negative weight becomes 0, text that is no number gives the default 0, and empty texts
        // give their defaults instead of staying empty.
        QTest::newRow("negative, no number, empty")
            << QByteArray("[Weighing]\nMinWeight=-5\nZeroBand=x\nUnit=\nKeyFile=\n") << 0.0 << 0.0
            << "kg"
            << "weighing-key.pem";
    }

    void weighingKeys() {
        QFETCH(QByteArray, text);
        QFETCH(double, minWeight);
        QFETCH(double, zeroBand);
        QFETCH(QString, unit);
        QFETCH(QString, keyFile);
        writeFile(path(), text);
        const Settings s = LoadConfig(IniFile(path())).settings;
        QCOMPARE(s.WeighingMinWeight, minWeight);
        QCOMPARE(s.WeighingZeroBand, zeroBand);
        QCOMPARE(s.WeighingUnit, unit);
        QCOMPARE(s.WeighingKeyFile, keyFile);
    }

    void newFileHasSixKeys() {
        IniFile ini(path());
        // init() has removed the file, so InitConfig has to create it.
        InitConfig(ini);
        QCOMPARE(fileText(path()), defaultFile);
    }

    // InitConfig must not add missing keys to a file that exists, even if it lacks all six default
    // ones.
    void existingFileIsLeftAlone() {
        const QByteArray before = "[System]\nDebug=1\n";
        writeFile(path(), before);
        IniFile ini(path());
        InitConfig(ini);
        QCOMPARE(fileText(path()), before);
    }

    void newFileInAFolderThatCannotHoldIt() {
        // A plain file stands where the folder should be, so nothing can be created below it,
        // whatever rights the user has.
        const QString notADir = tmp.filePath("plain");
        writeFile(notADir, "x");
        IniFile ini(notADir + "/config.ini");
        try {
            InitConfig(ini);
            // Reached if no exception came; QFAIL records the failure and returns from the test.
            QFAIL("InitConfig did not fail");
        } catch (const StationError& e) {
            QCOMPARE(e.text(), "Unable to write to " + notADir + "/config.ini");
        }
    }

    void load_data() {
        QTest::addColumn<QByteArray>("file"); // null: no file
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>(
            "flags"); // AutoOpen AutoStart Debug PromptClose Tray AutoStartNet
        QTest::addColumn<int>("netPort");
        QTest::addColumn<int>("weightNum");

        // The column holds plain int, so the enum values are converted here and again on the
        // loaded side.
        const auto b = [](BaudRate r) { return int(r); };
        QTest::newRow("no file") << QByteArray() << "COM1" << b(BaudRate::br9600) << "000000"
                                 << 17000 << 1;
        QTest::newRow("new file") << defaultFile << "COM1" << b(BaudRate::br9600) << "000000"
                                  << 17000 << 1;
        QTest::newRow("BaudRate=19200") << QByteArray("[Connection]\nBaudRate=19200\n") << "COM1"
                                        << b(BaudRate::br19200) << "000000" << 17000 << 1;
        // A rate is looked up by its listed name, "19200", and not by the enumerator's name; an
        // unknown name falls back to 9600.
        QTest::newRow("BaudRate=br19200 matches no name")
            << QByteArray("[Connection]\nBaudRate=br19200\n") << "COM1" << b(BaudRate::br9600)
            << "000000" << 17000 << 1;
        QTest::newRow("BaudRate=custom") << QByteArray("[Connection]\nBaudRate=custom\n") << "COM1"
                                         << b(BaudRate::Custom) << "000000" << 17000 << 1;
        QTest::newRow("every flag on")
            << QByteArray("[Connection]\nPort=/dev/ttyUSB0\nBaudRate=115200\nAutoOpen=1\n"
                          "[System]\nAutoStart=1\nDebug=1\nPromptClose=1\nTray=1\n"
                          "[Network]\nNetPort=8080\nAutoStart=1\n[Weight]\nNumber=7\n")
            << "/dev/ttyUSB0" << b(BaudRate::br115200) << "111111" << 8080 << 7;
        // In the flags text the second digit is the System key and the sixth the Network one. Just
        // the second may be set here, so a lookup that ignored sections would fail.
        QTest::newRow("the two AutoStart keys are told apart by section")
            << QByteArray("[System]\nAutoStart=1\n[Network]\nAutoStart=0\n") << "COM1"
            << b(BaudRate::br9600) << "010000" << 17000 << 1;
        // The key is in lower case and must still be found; the sixth digit alone is set.
        QTest::newRow("network AutoStart alone") << QByteArray("[Network]\nautostart=1\n") << "COM1"
                                                 << b(BaudRate::br9600) << "000001" << 17000 << 1;
        // Flags are read as numbers: 2 and 0x1 are not zero and count as on, while "yes" is no
        // number and leaves Tray off. That gives 001100.
        QTest::newRow("Debug=2 and 0x1 forms")
            << QByteArray("[System]\nDebug=2\nPromptClose=0x1\nTray=yes\n") << "COM1"
            << b(BaudRate::br9600) << "001100" << 17000 << 1;
        // Loading does not limit these two: 70000 is above the highest TCP port, 65535, and still
        // arrives unchanged.
        QTest::newRow("values used as read")
            << QByteArray("[Network]\nNetPort=70000\n[Weight]\nNumber=40\n") << "COM1"
            << b(BaudRate::br9600) << "000000" << 70000 << 40;
        // 0x4268 is 16384 + 512 + 96 + 8 = 17000. A weight number of 0 is a valid reading and is
        // not replaced by the default 1.
        QTest::newRow("hex port, zero number")
            << QByteArray("[Network]\nNetPort=0x4268\n[Weight]\nNumber=0\n") << "COM1"
            << b(BaudRate::br9600) << "000000" << 17000 << 0;
        // An empty port name is kept as it is and not replaced by COM1, whereas numbers that
        // cannot be read fall back to 17000 and 1.
        QTest::newRow("empty port name, bad numbers")
            << QByteArray("[Connection]\nPort=\n[Network]\nNetPort=x\n[Weight]\nNumber=\n") << ""
            << b(BaudRate::br9600) << "000000" << 17000 << 1;
    }

    void load() {
        QFETCH(QByteArray, file);
        QFETCH(QString, port);
        QFETCH(int, baud);
        QFETCH(QString, flags);
        QFETCH(int, netPort);
        QFETCH(int, weightNum);
        // Null and empty differ here: a null array means that no file is written, so LoadConfig
        // has to cope with a path that does not exist.
        if (!file.isNull())
            writeFile(path(), file);

        const LoadedConfig c = LoadConfig(IniFile(path()));
        QCOMPARE(c.port.portName, port);
        QCOMPARE(int(c.port.baudRate), baud);
        const Settings& s = c.settings;
        QString got;
        // Builds one digit per flag in the order noted at the "flags" column. A failure then shows
        // all six at once; a change of order must be made in both places and in the rows.
        for (bool v : {s.AutoOpen, s.AutoStart, s.DebugMode, s.PromptClose, s.Tray, s.AutoStartNet})
            got.append(v ? u'1' : u'0');
        QCOMPARE(got, flags);
        QCOMPARE(s.NetPort, netPort);
        QCOMPARE(s.WeightNum, weightNum);
    }

    // Starting from an empty file shows the order of the writes: each missing section is
    // appended when its first key is written.
    void saveWritesInOrder() {
        writeFile(path(), "");
        IniFile ini(path());
        Settings settings;
        SavedValues v;
        // v.AutoStart is left unset, which is why the expected text has no AutoStart line under
        // [System].
        v.port = {"COM7", BaudRate::br19200};
        v.AutoOpen = true;
        v.WeightNum = 12;
        v.PromptClose = true;
        v.Tray = false;
        v.NetPort = 8080;
        v.AutoStartNet = true;
        SaveConfig(ini, settings, v);
        QCOMPARE(fileText(path()),
                 QByteArray("[Connection]\nPort=COM7\nBaudRate=19200\nAutoOpen=1\n"
                            "[Weight]\nNumber=12\n"
                            "[System]\nPromptClose=1\nTray=0\n"
                            "[Network]\nNetPort=8080\nAutoStart=1\n"));
        // SaveConfig also copies the saved values into the settings passed to it, so the running
        // program agrees with the file without loading it again.
        QCOMPARE(settings.AutoOpen, true);
        QCOMPARE(settings.WeightNum, 12);
        QCOMPARE(settings.PromptClose, true);
        QCOMPARE(settings.Tray, false);
        QCOMPARE(settings.NetPort, 8080);
        QCOMPARE(settings.AutoStartNet, true);
    }

    // A hand-edited file: Debug and the system AutoStart stay as they are, Number=40 goes
    // back as 40, and a second save writes the same.
    void saveKeepsHandEdits() {
        writeFile(path(), "[Connection]\nPort=COM1\nAutoOpen=0\n"
                          "[System]\nAutoStart=1\nDebug=1\nPromptClose=0\nTray=0\n"
                          "[Network]\nNetPort=17000\nAutoStart=0\n[Weight]\nNumber=40\n");
        IniFile ini(path());
        LoadedConfig loaded = LoadConfig(ini);
        SavedValues v;
        v.port = loaded.port;
        v.AutoOpen = loaded.settings.AutoOpen;
        v.WeightNum = loaded.settings.WeightNum;
        v.PromptClose = loaded.settings.PromptClose;
        v.Tray = loaded.settings.Tray;
        v.NetPort = loaded.settings.NetPort;
        v.AutoStartNet = true;
        SaveConfig(ini, loaded.settings, v);
        // Existing keys are changed in place and keep their position. BaudRate was missing and
        // goes to the end of its section. Of the old lines just the Network AutoStart changes,
        // from 0 to 1.
        const QByteArray expected = "[Connection]\nPort=COM1\nAutoOpen=0\nBaudRate=9600\n"
                                    "[System]\nAutoStart=1\nDebug=1\nPromptClose=0\nTray=0\n"
                                    "[Network]\nNetPort=17000\nAutoStart=1\n[Weight]\nNumber=40\n";
        QCOMPARE(fileText(path()), expected);
        // The two keys of the same name must stay apart: the Network one was just saved, the
        // System one was 1 in the file from the start.
        QCOMPARE(loaded.settings.AutoStartNet, true);
        QCOMPARE(loaded.settings.AutoStart, true);
        QCOMPARE(loaded.settings.DebugMode, true);

        SaveConfig(ini, loaded.settings, v);
        QCOMPARE(fileText(path()), expected);
        QCOMPARE(LoadConfig(ini).settings.WeightNum, 40);
    }

    // "Загружать при старте системы" is written last, and only when the dialog gives it and
    // it differs from the setting: a first file stays as it was created until it changes.
    void autoStartIsWrittenWhenChanged() {
        writeFile(path(), defaultFile);
        IniFile ini(path());
        Settings settings = LoadConfig(ini).settings;
        SavedValues v;
        v.port = {"COM1", BaudRate::br9600};
        v.NetPort = 17000;
        // The value is given but equals the loaded one, so no line may be written for it.
        v.AutoStart = false;
        SaveConfig(ini, settings, v);
        // Checks that [Network] follows directly on Tray=0, so no AutoStart line has slipped in
        // between.
        QVERIFY(fileText(path()).contains("[System]\nPromptClose=0\nTray=0\n[Network]"));

        v.AutoStart = true;
        SaveConfig(ini, settings, v);
        QCOMPARE(settings.AutoStart, true);
        // The changed key joins the end of the [System] section, not the end of the file. The
        // Weight section comes last because the first save had to append it, with the number 1
        // that SavedValues starts with.
        QVERIFY(fileText(path()).endsWith("[System]\nPromptClose=0\nTray=0\nAutoStart=1\n"
                                          "[Network]\nNetPort=17000\nAutoStart=0\n"
                                          "[Weight]\nNumber=1\n"));
        // This write happens because the save before set settings.AutoStart to true. Had it stayed
        // false, the new value would look unchanged and the file would keep AutoStart=1.
        v.AutoStart = false;
        SaveConfig(ini, settings, v);
        QCOMPARE(LoadConfig(ini).settings.AutoStart, false);
    }

    void failedSaveChangesNothing() {
        writeFile(path(), defaultFile);
        // Takes away the right to write, so that the save fails while the file can still be read
        // for the comparison below.
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner));
        IniFile ini(path());
        Settings settings;
        SavedValues v;
        // Both values differ from those in a new Settings object, so a copy made despite the
        // failure would be noticed.
        v.AutoOpen = true;
        v.PromptClose = true;
        try {
            SaveConfig(ini, settings, v);
            QFAIL("the save did not fail");
        } catch (const StationError& e) {
            QCOMPARE(e.text(), "Unable to write to " + path());
        }
        QCOMPARE(fileText(path()), defaultFile);
        // The settings may take over the values after a successful write, not before; otherwise
        // the program would run with values the file does not hold.
        QCOMPARE(settings.AutoOpen, false);
        QCOMPARE(settings.PromptClose, false);
        // Gives the right to write back, as Windows refuses to delete a read-only file and both
        // init() and the temporary folder need to remove it.
        QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};

// Creates a QCoreApplication but no GUI application, so the tests run without a display.
QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
