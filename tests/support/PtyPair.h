#pragma once

#include <QByteArray>
#include <QString>

namespace kelvarin::test {

// A pseudo-terminal standing in for a serial line. The code under test opens slavePath();
// the test plays the devices on the master side. The pair keeps a descriptor of the slave
// open too, so the master never sees a hang-up while the port under test is closed.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return master_ >= 0; }
    QString slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // Writes all of `bytes` to the line (master side).
    bool writeBytes(const QByteArray& bytes);
    // What the master can read now, without waiting.
    QByteArray readAvailable();
    // Reads until `count` bytes came or `timeoutMs` passed; returns what it got.
    QByteArray readExactly(qsizetype count, int timeoutMs);
    // The far end vanishes: closes the master and the pair's own slave descriptor.
    void closeMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
};

} // namespace kelvarin::test
