/*
 * Opens a pseudo-terminal in raw mode and moves bytes through its non-blocking master. The timed
 * calls try the read or write first and poll briefly only when the line is not ready.
 * closeMaster() sets both descriptors to -1, which the loops test for and which makes a second
 * close harmless.
 */
#include "support/PtyPair.h"

#include <QDeadlineTimer>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kelvarin::test {

PtyPair::PtyPair() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return;
    termios raw{};
    // Raw mode turns off echo and newline translation; otherwise the line would send bytes back to
    // the master or alter binary data.
    if (::tcgetattr(slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    master_ = master;
    slave_ = slave;
    slavePath_ = QString::fromLocal8Bit(::ttyname(slave));
}

PtyPair::~PtyPair() {
    closeMaster();
}

bool PtyPair::writeBytes(const QByteArray& bytes) {
    qsizetype done = 0;
    QDeadlineTimer deadline(5000);
    while (master_ >= 0 && done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    // False also when the 5 s ran out or the master was closed with bytes still unsent.
    return done == bytes.size();
}

QByteArray PtyPair::readAvailable() {
    QByteArray bytes;
    char buffer[4096];
    while (master_ >= 0) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

QByteArray PtyPair::readExactly(qsizetype count, int timeoutMs) {
    QByteArray bytes;
    QDeadlineTimer deadline(timeoutMs);
    while (master_ >= 0 && bytes.size() < count) {
        char buffer[4096];
        // Asks for no more than is still missing, so later bytes stay in the line for the next
        // read.
        const ssize_t n =
            ::read(master_, buffer, size_t(std::min<qsizetype>(count - bytes.size(), 4096)));
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            break;
        // Waits at most 20 ms at a time, then tries the read again until the deadline.
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, int(std::min<qint64>(left, 20)));
    }
    return bytes;
}

void PtyPair::closeMaster() {
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = -1;
    slave_ = -1;
}

} // namespace kelvarin::test
