#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace kelvarin::test {

// The real program as a process: the built executable and its pictures copied into a
// folder of their own (so that its "config.ini" is the test's), started from another
// working directory on the offscreen platform.
class StationProcess {
public:
    StationProcess();
    ~StationProcess();

    QString appDir() const { return app_.path(); }
    QString workDir() const { return work_.path(); }
    void writeConfig(const QByteArray& text) const;

    void start();
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    // Asks the program to end (SIGTERM) and waits; kills it if it does not end in time.
    int stop();
    QByteArray output();

private:
    QTemporaryDir app_;
    QTemporaryDir work_;
    QProcess process_;
};

} // namespace kelvarin::test
