/*
 * Holds a folder for one process through a file in it, by an exclusive open on Windows and by
 * flock elsewhere. take() makes the folder, opens the file, tries the lock without waiting and,
 * once it has it, writes its process id there; a process that is refused reads that id for its
 * error text. The lock lives as long as the handle or descriptor kept in the object. The
 * destructor closes that but leaves the file in place, so the file's presence does not mean that
 * the lock is held.
 */
#include "journal/JournalLock.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kelvarin {

namespace {

// The process id the holder wrote into the lock file, for the refusal's text.
QString holderOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An empty file or one that holds no number gives an empty text, and the refusal then names no
    // process.
    const QByteArray pid = file.read(32).trimmed();
    bool ok = false;
    pid.toLongLong(&ok);
    return ok ? QString::fromLatin1(pid) : QString();
}

} // namespace

JournalLock::JournalLock(const QString& dir) : dir_(dir) {}

JournalLock::~JournalLock() {
#ifdef Q_OS_WIN
    if (handle_)
        CloseHandle(handle_);
#else
    if (fd_ >= 0)
        ::close(fd_); // lets go of the lock
#endif
}

bool JournalLock::take() {
    if (held_)
        return true;
    // A refused take() may be tried again, so the last try's answer is cleared.
    heldElsewhere_ = false;
    if (!QDir().mkpath(dir_)) {
        error_ = QStringLiteral("Cannot create the journal folder %1").arg(dir_);
        return false;
    }
    const QString path = QDir(dir_).filePath(FileName);
    QByteArray myPid;
#ifdef Q_OS_WIN
    // Opened for this process alone: a second open fails while the handle lives.
    const QString native = QDir::toNativeSeparators(path);
    HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        heldElsewhere_ = why == ERROR_SHARING_VIOLATION;
        if (!heldElsewhere_) {
            error_ = QStringLiteral("Cannot lock %1 (Error: %2)").arg(path).arg(why);
            return false;
        }
    } else {
        handle_ = handle;
        myPid = QByteArray::number(qint64(GetCurrentProcessId())) + '\n';
        DWORD written = 0;
        // The position is still 0, so this empties the file of an earlier holder's id.
        SetEndOfFile(handle);
        WriteFile(handle, myPid.constData(), DWORD(myPid.size()), &written, nullptr);
        held_ = true;
    }
#else
    // No O_TRUNC: it would wipe the holder's id before the lock is asked for. O_CLOEXEC keeps the
    // descriptor from programs this one starts, which could otherwise hold the lock after it ends.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = QStringLiteral("Cannot open %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close(), which may change errno.
        const int why = errno;
        ::close(fd);
        heldElsewhere_ = why == EWOULDBLOCK;
        if (!heldElsewhere_) {
            error_ = QStringLiteral("Cannot lock %1: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(why)));
            return false;
        }
    } else {
        fd_ = fd;
        myPid = QByteArray::number(qint64(::getpid())) + '\n';
        // The process id only names the holder in a refusal's text: the lock holds without it.
        const bool noted = ::ftruncate(fd, 0) == 0 &&
                           ::write(fd, myPid.constData(), size_t(myPid.size())) == myPid.size();
        Q_UNUSED(noted);
        held_ = true;
    }
#endif
    if (heldElsewhere_) {
        const QString pid = holderOf(path);
        error_ =
            QStringLiteral("Another program keeps the journal in %1%2: two stations on one "
                           "journal would break its chain (a second station on the same "
                           "settings file?)")
                .arg(dir_, pid.isEmpty() ? QString() : QStringLiteral(" (process %1)").arg(pid));
    }
    return held_;
}

} // namespace kelvarin
