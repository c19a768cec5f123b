/*
 * Writes two kinds of text file: a log that grows line by line and a protocol that is replaced
 * whole. A log line is stamped by logTimestamp, encoded by utf16le and written by appendUnshared,
 * and its loss is not reported; saveProtocol converts to the 8-bit code page and throws
 * StationError on failure. The log is opened and closed for each line, so no lock is held between
 * calls.
 */
#include "core/LogFiles.h"

#include "core/ReadOnlyFile.h"
#include "core/StationError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kelvarin {

namespace {

// Appends the bytes to the file (created when missing) while no other opener may use it.
// Returns false, having written nothing, when the file cannot be opened or is held.
bool appendUnshared(const QString& path, const QByteArray& bytes) {
#ifdef Q_OS_WIN
    // Share mode 0 makes the open fail while another handle is open, and keeps others out until
    // CloseHandle. OPEN_ALWAYS keeps the contents of an existing file.
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_WRITE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The position is 0 after opening; without this move the new line would overwrite the oldest
    // ones.
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(h, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return true;
#else
    const QByteArray native = QFile::encodeName(path);
    // O_APPEND puts each write at the current end of the file; O_CLOEXEC keeps a program started
    // by the process from inheriting the descriptor and with it the lock.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // Every writer of the log takes this lock; one that finds it held drops its line.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    qsizetype done = 0;
    // A write may take only part of the bytes, so done moves on by n and the rest is tried again;
    // a call interrupted by a signal is repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // a failed or short write is ignored
        done += n;
    }
    ::close(fd); // also releases the lock
    return true;
#endif
}

// Low byte first, whatever the machine's own order: U+0416 becomes 16 04. A surrogate pair gives
// four bytes.
QByteArray utf16le(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

#ifndef Q_OS_WIN
// Windows-1251, bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F; 0x98 is unused.
constexpr char16_t cp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0xFFFF, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

// The byte follows from the position: U+0416 is 6 past U+0410 and gives 0xC6, while U+20AC sits at
// index 8 of the table and gives 0x88.
char toCp1251(char16_t c) {
    if (c < 0x80)
        return char(c);
    if (c >= 0x0410 && c <= 0x044F)
        return char(0xC0 + (c - 0x0410));
    for (int i = 0; i < 64; ++i) {
        if (cp1251High[i] == c)
            return char(0x80 + i);
    }
    return '?';
}
#endif

} // namespace

QString logTimestamp(const QDateTime& when, const QLocale& locale) {
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(when.time(), QLocale::LongFormat);
}

void appendLogLine(const QString& filePath, const QString& s, const QDateTime& when,
                   const QLocale& locale) {
    const QString line =
        logTimestamp(when, locale) + QStringLiteral(": ") + s + QStringLiteral("\r\n");
    appendUnshared(filePath, utf16le(line));
}

void WriteLog(const QString& s) {
    appendLogLine(QStringLiteral("current.log"), s, QDateTime::currentDateTime(),
                  QLocale::system());
}

QByteArray toAnsiCodePage(QStringView text) {
#ifdef Q_OS_WIN
    // WideCharToMultiByte treats a length of 0 as an error.
    if (text.isEmpty())
        return {};
    const auto* wide = reinterpret_cast<LPCWCH>(text.utf16());
    // This first call only measures. As the length is given explicitly, no terminating zero is
    // counted or written.
    const int size =
        WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray bytes(size, Qt::Uninitialized);
    WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
#else
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A character outside the 16-bit range becomes one "?", not two.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes.append('?');
            ++i;
            continue;
        }
        // A lone surrogate ends up here and becomes "?" as well.
        bytes.append(toCp1251(c.unicode()));
    }
    return bytes;
#endif
}

void saveProtocol(const QString& text, const QString& fileName) {
    const QFileInfo info(fileName);
    const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
    const auto failure = [&shown](const QString& reason) {
        return StationError(QString("Cannot create file \"%1\". %2").arg(shown, reason));
    };

    // Checked before opening, because opening truncates the file and root could open it despite
    // its permissions.
    if (info.exists() && info.isFile() && isMarkedReadOnly(info))
        throw failure(QString::fromLocal8Bit(std::strerror(EACCES)));

    const QByteArray bytes = toAnsiCodePage(text);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw failure(file.errorString());
    // flush brings out errors that buffering would hide, such as a full disk. The old contents are
    // already gone by then.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw StationError(file.errorString());
}

} // namespace kelvarin
