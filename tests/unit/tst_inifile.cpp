/*
 * Checks reading, writing and line-by-line parsing of settings files through IniFile, using real
 * files in a temporary folder. Slots whose names end in _data fill a table, and the slot of the
 * same name then runs once per row. Tests that work on the common file at path() call prepare()
 * first, which puts it into a known state; tests about folders build their own paths under the
 * same temporary folder. Expected failures are caught as StationError and their text is compared,
 * and the bytes on disk are read back to see what a write really did.
 */
#include "core/IniFile.h"
#include "core/Settings.h"
#include "core/StationError.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace kelvarin;
using kelvarin::test::fileBytes;
using kelvarin::test::writeFile;

namespace {

// Tries to create a file instead of looking at permission bits, because root can write where the
// bits forbid it. The probe is removed again, so it does not add to the file count that
// writeInUnwritableFolder checks at its end.
bool canCreateFileIn(const QString& dir) {
    QFile probe(dir + "/probe");
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

} // namespace

// One object, and so one temporary folder, serves the whole run. What a test leaves on disk is
// still there for the next test or row, which is why tests reset their files before use.
class IniFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString path() const { return tmp.filePath("config.ini"); }

    // Writes `text` as the file (or removes it when `text` is null).
    void prepare(const QByteArray& text) {
        // Removed in every case, so that a row meaning "no file" does not find the file of the row
        // before it.
        QFile::remove(path());
        // Null and empty differ here: QByteArray() leaves no file, while QByteArray("") writes a
        // file of zero bytes. Testing isEmpty() instead would merge the two cases.
        if (!text.isNull())
            writeFile(path(), text);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row; a failure here skips the
    // test body, so no test runs against an unusable folder.
    void init() { QVERIFY(tmp.isValid()); }

    void readString_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QByteArray conn = "[Connection]\nPort=COM3\n";
        QTest::newRow("plain") << conn << "Connection"
                               << "Port"
                               << "COM3";
        // The null array makes prepare() leave no file, so this row reads a path that does not
        // exist.
        QTest::newRow("missing file") << QByteArray() << "Connection"
                                      << "Port"
                                      << "default";
        QTest::newRow("missing section") << conn << "System"
                                         << "Port"
                                         << "default";
        QTest::newRow("missing key") << conn << "Connection"
                                     << "BaudRate"
                                     << "default";
        // The default stands in for an absent key only. A key that is present with nothing after
        // the equals sign reads as an empty string.
        QTest::newRow("empty value is not the default")
            << QByteArray("[Connection]\nPort=\n") << "Connection"
            << "Port"
            << "";
        // Blanks and tabs go at the ends of the line, inside the brackets and around key and
        // value, but the blank inside "COM 4" is part of the value and stays.
        QTest::newRow("blanks trimmed")
            << QByteArray("  [ Connection ]  \n\t Port \t=  COM 4  \n") << "Connection"
            << "Port"
            << "COM 4";
        QTest::newRow("case-insensitive section and key")
            << QByteArray("[cOnNeCtIoN]\nPORT=COM5\n") << "Connection"
            << "Port"
            << "COM5";
        QTest::newRow("CR LF lines") << QByteArray("[Connection]\r\nPort=COM6\r\n") << "Connection"
                                     << "Port"
                                     << "COM6";
        // The line splits at its first equals sign, so "k=b=c" gives key "k" and value "b=c".
        QTest::newRow("value keeps later equals signs") << QByteArray("[A]\nk=b=c\n") << "A"
                                                        << "k"
                                                        << "b=c";
        // K and k count as the same key because case is ignored, so this is a repeated key and the
        // earlier line supplies the value.
        QTest::newRow("first key wins") << QByteArray("[A]\nk=1\nK=2\n") << "A"
                                        << "k"
                                        << "1";
        QTest::newRow("key in a later section is not seen") << QByteArray("[A]\n[B]\nk=1\n") << "A"
                                                            << "k"
                                                            << "default";
        QTest::newRow("key before any section is not seen") << QByteArray("k=1\n[A]\n") << "A"
                                                            << "k"
                                                            << "default";
        QTest::newRow("comment is not a key") << QByteArray("[A]\n;k=1\n") << "A"
                                              << "k"
                                              << "default";
        // "[broken" has no closing bracket and therefore opens no section; k=7 after it still
        // belongs to [A].
        QTest::newRow("unknown lines skipped") << QByteArray("[A]\nnonsense\n[broken\nk=7\n") << "A"
                                               << "k"
                                               << "7";
        // The three mark bytes stand directly before the bracket. If they were not skipped, the
        // first line would not be seen as a section and the key would be lost.
        QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF[A]\nk=1\n") << "A"
                                               << "k"
                                               << "1";
        // The bytes D0 96 are the UTF-8 form of U+0416: 0x10 shifted left by six bits plus 0x16.
        QTest::newRow("UTF-8 value") << QByteArray("[A]\nk=\xD0\x96\n") << "A"
                                     << "k" << QString(QChar(0x0416));
        // The length of 14 is given because the data holds a zero byte; without it the array would
        // end after the first two bytes. Undecodable bytes on one line must not disturb the lines
        // after it.
        QTest::newRow("invalid UTF-8 elsewhere")
            << QByteArray("\xFF\xFE\x00\x01\n[A]\nk=ok\n", 14) << "A"
            << "k"
            << "ok";
    }

    void readString() {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        prepare(file);
        QCOMPARE(IniFile(path()).readString(section, key, "default"), expected);
    }

    void readInteger_data() {
        QTest::addColumn<QString>("value"); // null: no key at all
        QTest::addColumn<int>("defaultValue");
        QTest::addColumn<int>("expected");

        QTest::newRow("decimal") << "17000" << 1 << 17000;
        QTest::newRow("leading zeros") << "0042" << 1 << 42;
        QTest::newRow("negative") << "-5" << 1 << -5;
        QTest::newRow("plus sign") << "+7" << 1 << 7;
        // 4*4096 + 2*256 + 6*16 + 8 = 17000.
        QTest::newRow("hex") << "0x4268" << 1 << 17000;
        QTest::newRow("hex upper X and digits") << "0X1f" << 1 << 31;
        // Hex digits are taken as a 32-bit pattern, so all bits set gives -1. One digit more, as
        // in the next row, no longer fits and gives the default.
        QTest::newRow("hex full 32 bits") << "0xFFFFFFFF" << 1 << -1;
        QTest::newRow("hex over 32 bits") << "0x100000000" << 1 << 1;
        QTest::newRow("0x alone") << "0x" << 3 << 3;
        QTest::newRow("hex with junk") << "0x12g" << 3 << 3;
        // A sign is accepted before decimal digits only; before 0x the whole value counts as no
        // number.
        QTest::newRow("sign before hex") << "-0x10" << 3 << 3;
        QTest::newRow("largest") << "2147483647" << 1 << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, so the smallest int
        // cannot be written as one negated int literal.
        QTest::newRow("smallest") << "-2147483648" << 1 << int(-2147483647 - 1);
        QTest::newRow("above range") << "2147483648" << 1 << 1;
        QTest::newRow("below range") << "-2147483649" << 1 << 1;
        QTest::newRow("huge") << "99999999999999999999999" << 1 << 1;
        // Unlike readString, which returns the empty text, an empty value here is no number and so
        // gives the default.
        QTest::newRow("empty") << "" << 17000 << 17000;
        QTest::newRow("sign alone") << "-" << 9 << 9;
        QTest::newRow("not a number") << "yes" << 9 << 9;
        // The whole value has to be a number. The leading 12 is not used on its own, and the same
        // holds for the two rows below.
        QTest::newRow("trailing junk") << "12a" << 9 << 9;
        QTest::newRow("inner blank") << "1 2" << 9 << 9;
        QTest::newRow("fraction") << "1.5" << 9 << 9;
        QTest::newRow("missing key") << QString() << 17000 << 17000;
    }

    void readInteger() {
        QFETCH(QString, value);
        QFETCH(int, defaultValue);
        QFETCH(int, expected);
        // A null value writes the section header alone, while an empty one writes "NetPort=". This
        // keeps "no key" and "key without value" apart as two cases.
        prepare(value.isNull() ? QByteArray("[Network]\n")
                               : "[Network]\nNetPort=" + value.toUtf8() + "\n");
        QCOMPARE(IniFile(path()).readInteger(u"Network", u"NetPort", defaultValue), expected);
    }

    void readBool_data() {
        QTest::addColumn<QString>("value"); // null: no key at all
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");

        QTest::newRow("1") << "1" << false << true;
        QTest::newRow("0") << "0" << true << false;
        // The value is read as a number and anything but zero is on, negative and hex numbers
        // included.
        QTest::newRow("2 is on") << "2" << false << true;
        QTest::newRow("-1 is on") << "-1" << false << true;
        QTest::newRow("0x1 is on") << "0x1" << false << true;
        // "yes" is no number, so the default decides: off in this row, on in the next. The word
        // itself never switches the flag on.
        QTest::newRow("yes is off") << "yes" << false << false;
        QTest::newRow("yes keeps a default of on") << "yes" << true << true;
        QTest::newRow("empty gives the default") << "" << true << true;
        QTest::newRow("missing gives the default") << QString() << true << true;
    }

    void readBool() {
        QFETCH(QString, value);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);
        prepare(value.isNull() ? QByteArray("[System]\n")
                               : "[System]\nDebug=" + value.toUtf8() + "\n");
        QCOMPARE(IniFile(path()).readBool(u"System", u"Debug", defaultValue), expected);
    }

    // A port keeps the low 16 bits of the number that was read: 70000 - 65536 = 4464, 65536
    // becomes 0 and -1 becomes 65535. Values out of range wrap and do not fall back to 17000.
    void netPortOutsideSixteenBits_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("port");
        QTest::newRow("70000") << QByteArray("70000") << 4464;
        QTest::newRow("0x4268") << QByteArray("0x4268") << 17000;
        QTest::newRow("65536") << QByteArray("65536") << 0;
        QTest::newRow("-1") << QByteArray("-1") << 65535;
    }

    void netPortOutsideSixteenBits() {
        QFETCH(QByteArray, value);
        QFETCH(int, port);
        prepare("[Network]\nNetPort=" + value + "\n");
        QCOMPARE(int(httpPortOf(IniFile(path()).readInteger(u"Network", u"NetPort", 17000))), port);
    }

    // Each read sees the file as it is now.
    void readsSeeHandEdits() {
        prepare("[A]\nk=1\n");
        // The same object is used across both edits and the removal, so an IniFile that kept its
        // first parse would fail the second comparison.
        IniFile ini(path());
        QCOMPARE(ini.readInteger(u"A", u"k", 0), 1);
        writeFile(path(), "[A]\nk=2\n");
        QCOMPARE(ini.readInteger(u"A", u"k", 0), 2);
        QFile::remove(path());
        QCOMPARE(ini.readInteger(u"A", u"k", 0), 0);
    }

    // A path that is no regular file reads as empty and is never written.
    void notARegularFile() {
        // This device delivers zero bytes without end. A read up to its end would never return, so
        // what kind of file the path names has to be found out before its contents are read.
        IniFile device("/dev/zero");
        QCOMPARE(device.readInteger(u"A", u"k", 3), 3);
        QVERIFY_THROWS_EXCEPTION(StationError, device.writeString(u"A", u"k", "1"));
        IniFile folder(tmp.path());
        QCOMPARE(folder.readString(u"A", u"k", "d"), QString("d"));
        QVERIFY_THROWS_EXCEPTION(StationError, folder.writeString(u"A", u"k", "1"));
        // The refused write must not have replaced the folder with a file.
        QVERIFY(QFileInfo(tmp.path()).isDir());
    }

    // A file that exists but is no text is an error that says why; an empty or missing
    // file has no lines (the defaults hold).
    void contentsOfWhatIsNoText_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("why"); // empty: read

        QTest::newRow("empty") << QByteArray("") << "";
        QTest::newRow("only blanks") << QByteArray("\n\r\n  \n") << "";
        QTest::newRow("UTF-8 with byte-order mark")
            << QByteArray("\xEF\xBB\xBF[A]\nk=\xD0\x96\n") << "";
        QTest::newRow("tab and CR LF") << QByteArray("[A]\r\n\tk = 1\r\n") << "";
        // The byte-order mark decides the message, ahead of the NUL bytes that follow it. Explicit
        // lengths keep those NUL bytes in the array here and in the next rows.
        QTest::newRow("UTF-16 LE")
            << QByteArray("\xFF\xFE[\0A\0]\0", 8) << "it is UTF-16 text; save it as UTF-8";
        QTest::newRow("UTF-16 BE")
            << QByteArray("\xFE\xFF\0[\0A\0]", 8) << "it is UTF-16 text; save it as UTF-8";
        QTest::newRow("UTF-16 without a mark")
            << QByteArray("[\0A\0]\0", 6) << "line 1 holds a NUL byte (binary data or UTF-16 text)";
        QTest::newRow("binary on line 3") << QByteArray("[A]\nk=1\nx\0y\n", 12)
                                          << "line 3 holds a NUL byte (binary data or UTF-16 text)";
        // Not every control byte is refused: the rows above show that tab, CR and LF pass.
        QTest::newRow("control byte")
            << QByteArray("[A]\nk=\x1B[0m\n") << "line 2 holds the control byte 0x1b";
        // C6 announces a two-byte UTF-8 sequence, but a line break follows where a continuation
        // byte is needed.
        QTest::newRow("Windows-1251 text")
            << QByteArray("[A]\nk=\xC6\n") << "line 2 is not UTF-8 text";
        QTest::newRow("Windows-1251 in a section name")
            << QByteArray("[\xCD\xE0\xF1]\nk=1\n") << "line 1 is not UTF-8 text";
        // Comment lines are exempt from the UTF-8 check, since their text is never used as a name
        // or value. The same kind of bytes in a key's value or a section name is an error, as the
        // two rows above show.
        QTest::newRow("Windows-1251 in a comment")
            << QByteArray("[A]\n; \xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe8 \xe2\xe5\xf1\xee\xe2\nk=1\n")
            << "";
        QTest::newRow("Windows-1251 in an indented comment")
            << QByteArray("[A]\r\n  ;\xC6\r\n") << "";
        // The fixed seed gives the same 512 bytes in every run. The star stands for "some error":
        // the test still requires a failure with the usual prefix but does not compare the reason.
        QRandomGenerator random(7);
        QByteArray noise;
        for (int i = 0; i < 512; ++i)
            noise.append(char(random.bounded(256)));
        QTest::newRow("random bytes") << noise << "*";
    }

    void contentsOfWhatIsNoText() {
        QFETCH(QByteArray, file);
        QFETCH(QString, why);
        prepare(file);
        const QString prefix = "The settings file " + path() + " cannot be read as text: ";
        try {
            const IniContents contents = IniFile(path()).contents();
            // Getting this far means nothing was thrown, which is right only for rows with an
            // empty reason. The catch block checks the opposite, so a row cannot pass by taking
            // the wrong path.
            QVERIFY2(why.isEmpty(), "read as text");
            if (file.trimmed().isEmpty())
                QCOMPARE(contents.sections.size(), std::size_t(0));
        } catch (const StationError& e) {
            QVERIFY2(!why.isEmpty(), qPrintable(e.text()));
            QVERIFY2(e.text().startsWith(prefix), qPrintable(e.text()));
            if (why != "*")
                QCOMPARE(e.text().mid(prefix.size()), why);
        }
    }

    void contentsOfWhatIsNoFile() {
        // A missing file is not an error for contents(); it just has no lines. A folder or a
        // device at the path does throw, although readString and readInteger answer with defaults
        // there.
        QCOMPARE(IniFile(tmp.filePath("missing.ini")).contents().lines.size(), std::size_t(0));
        try {
            IniFile(tmp.path()).contents();
            QFAIL("a folder was read");
        } catch (const StationError& e) {
            QCOMPARE(e.text(),
                     "The settings file " + tmp.path() + " cannot be read as text: it is a folder");
        }
        QVERIFY_THROWS_EXCEPTION(StationError, IniFile("/dev/zero").contents());
    }

    // Everything is kept, in file order: repeated sections and keys, lines that are not
    // Key=Value, with their line numbers and the section each lies in.
    void contentsKeepWhatTheReadsSkip() {
        // The input mixes LF and CR LF, repeats a section in another case and ends with an
        // unclosed bracket. "WriteToken:s3cret" has a colon and no equals sign, so it is kept as
        // an "other" line and not as a key.
        prepare("k0=before\n[Network]\nWriteToken=\n; note\n\nWriteToken:s3cret\n"
                "[System]\nTray=1\n[network]\r\nWriteToken = s3cret \r\n[broken\n");
        const IniContents c = IniFile(path()).contents();
        QCOMPARE(c.sections.size(), std::size_t(3));
        QCOMPARE(c.sections[0].name, QString("Network"));
        QCOMPARE(c.sections[0].line, 2);
        QCOMPARE(c.sections[2].name, QString("network"));
        QCOMPARE(c.sections[2].line, 9);
        QStringList seen;
        for (const IniLine& line : c.lines) {
            // Indexed by the numeric value of line.kind, so the order of these words has to follow
            // the order of the enumerators. A reordered or added kind needs a change here.
            static const char* kinds[] = {"blank", "comment", "section", "key", "other"};
            // The last arg() call passes three texts at once, so that a percent sign followed by a
            // digit in a name would not be taken for a further placeholder.
            seen << QStringLiteral("%1 %2 %3 %4=%5")
                        .arg(line.number)
                        .arg(line.section)
                        .arg(QString::fromLatin1(kinds[int(line.kind)]), line.name, line.value);
        }
        // The second number is the index into sections, with -1 for lines before the first header.
        // A header line already carries its own index, and the repeated [network] gets index 2
        // instead of joining index 0.
        QCOMPARE(seen, (QStringList{
                           "1 -1 key k0=before",
                           "2 0 section Network=", "3 0 key WriteToken=", "4 0 comment =",
                           "5 0 blank =", "6 0 other =", "7 1 section System=", "8 1 key Tray=1",
                           "9 2 section network=", "10 2 key WriteToken=s3cret", "11 2 other ="}));
        // The reads still take the first section and the first key.
        QCOMPARE(IniFile(path()).readString(u"Network", u"WriteToken", "d"), QString(""));
    }

    void write_data() {
        QTest::addColumn<QByteArray>("before"); // null: no file
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

#ifdef Q_OS_WIN
        // A file with no line to copy the style from gets the line break of the platform. The rows
        // that start with text expect the breaks already in use there, so they spell them out.
        const QByteArray nl = "\r\n";
#else
        const QByteArray nl = "\n";
#endif
        QTest::newRow("file comes into being") << QByteArray() << "Connection"
                                               << "Port"
                                               << "COM1"
                                               << "[Connection]" + nl + "Port=COM1" + nl;
        QTest::newRow("empty file") << QByteArray("") << "Connection"
                                    << "Port"
                                    << "COM1"
                                    << "[Connection]" + nl + "Port=COM1" + nl;
        QTest::newRow("only its own line changes")
            << QByteArray("; settings\n[Connection]\nPort=COM1\nwhat is this\n\nBaudRate=9600\n")
            << "Connection"
            << "Port"
            << "COM7"
            << QByteArray("; settings\n[Connection]\nPort=COM7\nwhat is this\n\nBaudRate=9600\n");
        QTest::newRow("CR LF kept") << QByteArray("[A]\r\nk=1\r\nj=2\r\n") << "A"
                                    << "k"
                                    << "5" << QByteArray("[A]\r\nk=5\r\nj=2\r\n");
        // The key keeps its spelling PORT, but the line is written anew as name, equals sign and
        // value, so the blanks around the equals sign are gone.
        QTest::newRow("matched without case, spelling of the file kept")
            << QByteArray("[connection]\nPORT = COM1\n") << "Connection"
            << "Port"
            << "X" << QByteArray("[connection]\nPORT=X\n");
        QTest::newRow("first of two keys changed") << QByteArray("[A]\nk=1\nk=2\n") << "A"
                                                   << "k"
                                                   << "3" << QByteArray("[A]\nk=3\nk=2\n");
        // Changing the last line adds no line break to it; only adding a line after it does, as a
        // later row shows.
        QTest::newRow("last line without line break") << QByteArray("[A]\nk=1") << "A"
                                                      << "k"
                                                      << "2" << QByteArray("[A]\nk=2");
        // The new key goes directly after k=1 and not at the end of the section, so the blank line
        // and the note stay next to [B].
        QTest::newRow("key added after the last key of its section")
            << QByteArray("[A]\nk=1\n\n; note\n[B]\nm=2\n") << "A"
            << "j"
            << "3" << QByteArray("[A]\nk=1\nj=3\n\n; note\n[B]\nm=2\n");
        // With no key to follow, the new line goes right below the section header.
        QTest::newRow("key added to an empty section") << QByteArray("[A]\n[B]\n") << "A"
                                                       << "k"
                                                       << "1" << QByteArray("[A]\nk=1\n[B]\n");
        // Two breaks are added: one to finish k=1, without which both keys would share a line, and
        // one after the new key.
        QTest::newRow("key added after a last line without line break")
            << QByteArray("[A]\nk=1") << "A"
            << "j"
            << "2" << QByteArray("[A]\nk=1\nj=2\n");
        // The lone CR is kept and the added LF turns it into a CR LF pair. The new line itself
        // ends in LF, like the first line of the file.
        QTest::newRow("key added after a last line ending in a lone CR")
            << QByteArray("[A]\nk=1\r") << "A"
            << "j"
            << "2" << QByteArray("[A]\nk=1\r\nj=2\n");
        QTest::newRow("key added in CR LF style") << QByteArray("[A]\r\nk=1\r\n") << "A"
                                                  << "j"
                                                  << "2" << QByteArray("[A]\r\nk=1\r\nj=2\r\n");
        QTest::newRow("new section appended")
            << QByteArray("[A]\nk=1\n") << "Weight"
            << "Number"
            << "40" << QByteArray("[A]\nk=1\n[Weight]\nNumber=40\n");
        QTest::newRow("new section after a last line without line break")
            << QByteArray("[A]\nk=1") << "B"
            << "m"
            << "2" << QByteArray("[A]\nk=1\n[B]\nm=2\n");
        QTest::newRow("new section in CR LF style")
            << QByteArray("[A]\r\nk=1\r\n") << "B"
            << "m"
            << "2" << QByteArray("[A]\r\nk=1\r\n[B]\r\nm=2\r\n");
        // C3 must be followed by a continuation byte and 28 is none. Decoding the file and
        // encoding it again would change such bytes, so untouched lines have to be carried over as
        // raw bytes.
        QTest::newRow("bytes that are no UTF-8 kept")
            << QByteArray("\xFF\xFE junk\n[A]\nk=1\n;\xC3\x28\n") << "A"
            << "k"
            << "2" << QByteArray("\xFF\xFE junk\n[A]\nk=2\n;\xC3\x28\n");
        QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF[A]\nk=1\n") << "A"
                                              << "k"
                                              << "2" << QByteArray("\xEF\xBB\xBF[A]\nk=2\n");
        // CR and LF are dropped from the value, so "x", CR, LF, "y" is stored as "xy". Otherwise
        // "y" would become a line of its own in the file.
        QTest::newRow("a value cannot break its line")
            << QByteArray("[A]\nk=1\nj=2\n") << "A"
            << "k"
            << "x\r\ny" << QByteArray("[A]\nk=xy\nj=2\n");
        QTest::newRow("UTF-8 value")
            << QByteArray("[A]\nk=1\n") << "A"
            << "k" << QString(QChar(0x0416)) << QByteArray("[A]\nk=\xD0\x96\n");
    }

    void write() {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        prepare(before);
        IniFile ini(path());
        ini.writeString(section, key, value);
        QCOMPARE(fileBytes(path()), after);
        // Reading back must give the value less its line breaks, the same removal the write makes.
        QCOMPARE(ini.readString(section, key, "default"), QString(value).remove('\r').remove('\n'));
    }

    void writeNumbersAndFlags() {
        // Starts without a file, so the first write creates it, the second adds to the section
        // just made and the third appends a new section.
        prepare(QByteArray());
        IniFile ini(path());
        ini.writeInteger(u"Network", u"NetPort", -17000);
        ini.writeBool(u"Network", u"AutoStart", true);
        ini.writeBool(u"System", u"Tray", false);
        // Line breaks are brought to LF first, because a new file follows the platform.
        QCOMPARE(fileBytes(path()).replace("\r\n", "\n"),
                 QByteArray("[Network]\nNetPort=-17000\nAutoStart=1\n[System]\nTray=0\n"));
    }

    void writeKeepsPermissions() {
        prepare("[A]\nk=1\n");
        // Mode 0640. A write puts a new file in place of the old one, so the mode does not survive
        // by itself and has to be carried over.
        const auto perms =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        const auto modeBits = [](QFileDevice::Permissions p) {
            // The "user" bits depend on who runs the test; the mode is the rest.
            return p & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        };
        QVERIFY(QFile::setPermissions(path(), perms));
        IniFile(path()).writeString(u"A", u"k", "2");
        QCOMPARE(modeBits(QFile::permissions(path())), perms);
        QCOMPARE(fileBytes(path()), QByteArray("[A]\nk=2\n"));
    }

    // Random bytes as a settings file: reads give defaults or whatever they find, a write
    // keeps every byte and adds its section at the end.
    void garbageFile() {
        // A fixed seed makes each of the 300 rounds repeatable, so a failing round fails again in
        // the next run.
        QRandomGenerator random(4711);
        const char structural[] = "[]=;\r\n \t";
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes;
            const int size = random.bounded(3000);
            for (int i = 0; i < size; ++i) {
                // About one byte in four comes from the eight structural characters, so that
                // brackets, equals signs and line breaks turn up often enough to form sections and
                // keys. The limit of 8 leaves out the terminating zero of the array.
                bytes.append(random.bounded(4) == 0 ? structural[random.bounded(8)]
                                                    : char(random.bounded(256)));
            }
            prepare(bytes);
            IniFile ini(path());
            // The results of these two reads are not compared, since the noise may hold anything;
            // they only have to return without throwing.
            ini.readString(u"A", u"k", "d");
            ini.readInteger(u"\x01", u"=", 5);
            QCOMPARE(ini.readString(u"Connection", u"Port", "COM1"), QString("COM1"));
            ini.writeString(u"Connection", u"Port", "COM9");
            const QByteArray out = fileBytes(path());
            // The old contents must be an unchanged prefix of the new file, which shows both that
            // no byte was lost and that the section went to the end.
            QVERIFY(out.startsWith(bytes));
            QCOMPARE(ini.readString(u"Connection", u"Port", "COM1"), QString("COM9"));
        }
    }

    void writeToReadOnlyFile() {
        const QByteArray before = "[A]\nk=1\n";
        prepare(before);
        // Replacing a file by a rename needs write right on the folder and not on the file, so the
        // mode of the file alone would not stop the write. The test requires the write to respect
        // it nonetheless.
        const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(path(), readOnly));
        IniFile ini(path());
        try {
            ini.writeString(u"A", u"k", "2");
            QFAIL("the write to a read-only file did not fail");
        } catch (const StationError& e) {
            QCOMPARE(e.text(), "Unable to write to " + path());
        }
        QCOMPARE(fileBytes(path()), before);
        QCOMPARE(QFile::permissions(path()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 readOnly);
        // Gives the owner the write right back, so that the read-only file does not get in the way
        // of later use of the same path.
        QFile::setPermissions(path(), readOnly | QFileDevice::WriteOwner);
    }

    void writeInUnwritableFolder_data() {
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("new file") << false;
        QTest::newRow("existing file") << true;
    }

    // A folder without write right; where permission bits do not stop the writer (root),
    // the folder is made immutable instead.
    void writeInUnwritableFolder() {
        QFETCH(bool, fileExists);
        const QString dir = tmp.filePath("locked");
        QDir().mkpath(dir);
        const QString file = dir + "/config.ini";
        const QByteArray before = "[A]\nk=1\n";
        // Both rows use the same folder. Removing and creating the file has to happen before the
        // folder is locked, as neither would work afterwards.
        QFile::remove(file);
        if (fileExists)
            writeFile(file, before);

        // The execute right stays so that the file can still be reached and the folder listed for
        // the checks at the end.
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        bool immutable = false;
        // Runs on every way out, including the early return of a failed check, so the next row and
        // the removal of the temporary folder find it writable. It captures by reference to see
        // the later value of immutable, and clears that flag first because an immutable folder
        // refuses a change of permissions.
        const auto unlock = qScopeGuard([&] {
            if (immutable)
                QProcess::execute("chattr", {"-i", dir});
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        });
        if (canCreateFileIn(dir)) {
            // A result of 0 means the command ran and succeeded; a command that cannot be started
            // gives a negative number and ends in the failure below.
            immutable = QProcess::execute("chattr", {"+i", dir}) == 0;
            QVERIFY2(immutable && !canCreateFileIn(dir),
                     "no way to make a folder unwritable for this user on this file system");
        }

        IniFile ini(file);
        try {
            ini.writeString(u"A", u"k", "2");
            QFAIL("the write in an unwritable folder did not fail");
        } catch (const StationError& e) {
            QCOMPARE(e.text(), "Unable to write to " + file);
        }
        // A failed write leaves nothing behind: a missing file stays missing, an existing one
        // keeps its bytes. Hidden files are counted as well, so a leftover temporary file would
        // show up.
        QCOMPARE(QFile::exists(file), fileExists);
        QCOMPARE(fileBytes(file), fileExists ? before : QByteArray());
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), fileExists ? 1 : 0);
    }

    // The new text goes to a temporary file beside the settings file and is renamed over
    // it. An append-only folder takes the temporary file but refuses the rename, root
    // included: the write fails and the file keeps its old text.
    void writeWhoseRenameIsRefused() {
        const QString dir = tmp.filePath("append-only");
        QVERIFY(QDir().mkpath(dir));
        const QString file = dir + "/config.ini";
        const QByteArray before = "[A]\nk=1\n";
        writeFile(file, before);
        QVERIFY2(QProcess::execute("chattr", {"+a", dir}) == 0,
                 "no way to make a folder append-only on this file system");
        // Set up only after the flag has been applied. Without lifting the flag again, the
        // temporary folder could not be removed, since an append-only folder refuses to delete its
        // entries.
        const auto unlock = qScopeGuard([&] { QProcess::execute("chattr", {"-a", dir}); });

        IniFile ini(file);
        try {
            ini.writeString(u"A", u"k", "2");
            QFAIL("the write whose rename was refused did not fail");
        } catch (const StationError& e) {
            QCOMPARE(e.text(), "Unable to write to " + file);
        }
        QCOMPARE(fileBytes(file), before);
        QCOMPARE(ini.readString(u"A", u"k", "d"), QString("1"));
    }

    // Fails for every user: the folder of the file is a regular file.
    void writeBelowAFile() {
        const QString notADir = tmp.filePath("plain");
        writeFile(notADir, "x");
        const QString file = notADir + "/config.ini";
        IniFile ini(file);
        // "plain" is a regular file, so no path below it can exist, and the read at the end gives
        // the default just as for a missing file.
        QVERIFY(!ini.exists());
        try {
            ini.writeString(u"A", u"k", "2");
            QFAIL("the write below a file did not fail");
        } catch (const StationError& e) {
            QCOMPARE(e.text(), "Unable to write to " + file);
        }
        QCOMPARE(fileBytes(notADir), QByteArray("x"));
        QCOMPARE(ini.readString(u"A", u"k", "d"), QString("d"));
    }
};

// Creates a core application without a GUI, so the tests run without a display. The include below
// it is needed because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(IniFileTest)
#include "tst_inifile.moc"
