/*
 * Tests the two kinds of file the station writes: log lines appended as UTF-16 little-endian, and
 * a protocol saved whole in a one-byte Cyrillic code page. Results are compared byte by byte, with
 * the time and locale passed in wherever the function takes them. The two kinds differ on failure:
 * a log line that can't be written is dropped silently, while a failed protocol save throws a
 * StationError. Tests share one temporary directory, and those that change the working directory
 * put it back.
 */
#include "core/LogFiles.h"
#include "core/StationError.h"
#include "support/Files.h"
#include "support/Hex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace kelvarin;
using kelvarin::test::fileBytes;
using kelvarin::test::hex;
using kelvarin::test::spaced;
using kelvarin::test::writeFile;

namespace {

// ASCII text as UTF-16 little-endian, built by hand.
QByteArray utf16le(const char* ascii) {
    // Each character gets a zero high byte, so "a" becomes 61 00. This holds for ASCII alone;
    // other letters are given as hex in the tests.
    QByteArray out;
    for (const char* p = ascii; *p; ++p) {
        out.append(*p);
        out.append('\0');
    }
    return out;
}

// A fixed moment and locale, so the expected line can be written out in full.
const QDateTime stamp(QDate(2026, 12, 15), QTime(14, 3, 7));
const QLocale russian(QLocale::Russian, QLocale::Russia);

} // namespace

class LogFilesTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private Q_SLOTS:
    void initTestCase() {
        // The long time format names the zone; fix it so the bytes are known.
        qputenv("TZ", "UTC");
        // Makes the C library read the changed TZ now; a zone it had loaded earlier would
        // otherwise stay in use.
        tzset();
        QVERIFY(tmp.isValid());
    }

    void timestampIsShortDateAndLongTime() {
        QCOMPARE(logTimestamp(stamp, russian), QString("15.12.2026 14:03:07 UTC"));
    }

    void lineIsUtf16LittleEndianWithCrLf() {
        const QString log = tmp.filePath("one.log");
        appendLogLine(log, "HTTP server - onConnected", stamp, russian);
        // The expected bytes begin with the text itself, so a new log gets no byte order mark.
        QCOMPARE(spaced(fileBytes(log)),
                 spaced(utf16le("15.12.2026 14:03:07 UTC: HTTP server - onConnected\r\n")));
    }

    void linesAreAppended() {
        const QString log = tmp.filePath("two.log");
        writeFile(log, utf16le("old\r\n"));
        // U+0416 is stored low byte first, giving the 16 04 expected below.
        appendLogLine(log, QString(QChar(0x0416)), stamp, russian);
        appendLogLine(log, "GET: TIdHTTPRequestInfo", stamp, russian);
        const QByteArray expected = utf16le("old\r\n") + utf16le("15.12.2026 14:03:07 UTC: ") +
                                    hex("16 04") + utf16le("\r\n") +
                                    utf16le("15.12.2026 14:03:07 UTC: GET: TIdHTTPRequestInfo\r\n");
        QCOMPARE(spaced(fileBytes(log)), spaced(expected));
    }

    // While another opener holds the file, the line is lost and nothing is reported.
    void heldFileLosesTheLine() {
        const QString log = tmp.filePath("held.log");
        writeFile(log, utf16le("a\r\n"));
        // encodeName turns the path into the bytes the file system uses, as the plain system call
        // needs them.
        const int fd = ::open(QFile::encodeName(log).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        // The lock belongs to this opening of the file, so a second opening is shut out even
        // within the same process. LOCK_NB makes a failure to get it show at once instead of
        // hanging the test.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        appendLogLine(log, "lost", stamp, russian);
        QCOMPARE(fileBytes(log), utf16le("a\r\n"));
        ::close(fd);
        // Closing the descriptor released the lock. This line gets through, and the earlier one
        // isn't kept for later: the file goes from "a" straight to "kept".
        appendLogLine(log, "kept", stamp, russian);
        QCOMPARE(fileBytes(log), utf16le("a\r\n15.12.2026 14:03:07 UTC: kept\r\n"));
    }

    void unopenableFileIsSilent() {
        const QString notADir = tmp.filePath("plain");
        writeFile(notADir, "x");
        // A path below a regular file can't be opened. The call must return without throwing and
        // leave that file as it was.
        appendLogLine(notADir + "/current.log", "lost", stamp, russian);
        QCOMPARE(fileBytes(notADir), QByteArray("x"));
    }

    void writeLogGoesToTheWorkingDirectory() {
        const QString before = QDir::currentPath();
        const QString dir = tmp.filePath("cwd");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QDir::setCurrent(dir));
        // Runs on every way out, including the early return of a failed check, so later tests
        // don't inherit the changed directory.
        const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
        // This form takes no time or locale, so the checks below look at line ends and leave the
        // stamp alone.
        WriteLog("HTTP server - onConnected");
        WriteLog("x");
        const QByteArray bytes = fileBytes(dir + "/current.log");
        QVERIFY(!bytes.startsWith("\xFF\xFE"));
        // Has to hold before the bytes are read as 16-bit units, or the last one would be cut in
        // half.
        QCOMPARE(bytes.size() % 2, 0);
        const QString text = QString::fromUtf16(
            reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
        const QStringList lines = text.split("\r\n");
        // Two lines, each closed by CR LF, split into three parts, the last one empty.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].endsWith(": HTTP server - onConnected"), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(": x"), qPrintable(lines[1]));
        QCOMPARE(lines[2], QString());
    }

    void ansiCodePage_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII") << "AB 09\r\n" << QByteArray("AB 09\r\n");
        QTest::newRow("Cyrillic line")
            << QString::fromUtf8("Порт не подключен!")
            << hex("CF EE F0 F2 20 ED E5 20 EF EE E4 EA EB FE F7 E5 ED 21");
        // The capitals and small letters run without a gap from C0 to FF, but Yo lies outside that
        // run at A8 and B8.
        QTest::newRow("first and last letters, Yo")
            << QString::fromUtf8("АЯаяЁё") << hex("C0 DF E0 FF A8 B8");
        QTest::newRow("signs") << QString::fromUtf8("€№«»—Ґ") << hex("88 B9 AB BB 97 A5");
        // Three characters give three question marks. U+0098 is included because its number fits
        // in a byte, yet the code page has no character there.
        QTest::newRow("not in the code page")
            << QString::fromUtf8("é中") + QChar(0x0098) << QByteArray("???");
        // The emoji takes two 16-bit units in a QString but must yield one question mark, so pairs
        // have to be joined before conversion.
        QTest::newRow("outside 16 bits is one character")
            << QString::fromUtf8("a\U0001F600b") << QByteArray("a?b");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
    }

    void ansiCodePage() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(spaced(toAnsiCodePage(text)), spaced(bytes));
    }

    void protocolIsSavedInTheCodePage() {
        const QString file = tmp.filePath("protocol.txt");
        // 100 old bytes are more than the 20 of the new text, so a save that failed to cut the
        // file short would leave z's behind.
        writeFile(file, QByteArray(100, 'z'));
        saveProtocol(QString::fromUtf8("Порт не подключен!\r\n"), file);
        QCOMPARE(spaced(fileBytes(file)),
                 spaced(hex("CF EE F0 F2 20 ED E5 20 EF EE E4 EA EB FE F7 E5 ED 21 0D 0A")));
        // An empty protocol still leaves a file, emptied of its former content.
        saveProtocol(QString(), file);
        QVERIFY(QFile::exists(file));
        QCOMPARE(fileBytes(file).size(), 0);
    }

    void protocolGoesToTheWorkingDirectory() {
        const QString before = QDir::currentPath();
        const QString dir = tmp.filePath("cwd2");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QDir::setCurrent(dir));
        const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
        saveProtocol("x\r\n");
        QCOMPARE(fileBytes(dir + "/protocol.txt"), QByteArray("x\r\n"));
    }

    void protocolCannotBeCreated_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only file") << tmp.filePath("readonly.txt") << "Permission denied";
        QTest::newRow("folder is a file")
            << tmp.filePath("plain2/protocol.txt") << "Not a directory";
    }

    void protocolCannotBeCreated() {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        writeFile(tmp.filePath("readonly.txt"), "old");
        // The read-only row relies on the system enforcing permissions; run as root, the save
        // would go through and the test would fail.
        QVERIFY(QFile::setPermissions(tmp.filePath("readonly.txt"), QFileDevice::ReadOwner));
        writeFile(tmp.filePath("plain2"), "x");
        // Makes the file writable again after each row, since the next row starts by writing it
        // anew.
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(tmp.filePath("readonly.txt"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        });

        try {
            saveProtocol("new\r\n", file);
            // Reached when nothing was thrown; without it, a save that succeeded would skip the
            // check on the message.
            QFAIL("the save did not fail");
        } catch (const StationError& e) {
            QCOMPARE(e.text(),
                     "Cannot create file \"" + QDir::toNativeSeparators(file) + "\". " + reason);
        }
        // A failed save must leave the existing files untouched, whichever row ran.
        QCOMPARE(fileBytes(tmp.filePath("readonly.txt")), QByteArray("old"));
        QCOMPARE(fileBytes(tmp.filePath("plain2")), QByteArray("x"));
    }
};

// Needs no display, as a core application is enough for these tests.
QTEST_GUILESS_MAIN(LogFilesTest)
#include "tst_logfiles.moc"
