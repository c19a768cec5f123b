#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kelvarin::test {

// The line simulator as a child process, ended when the test is done with it.
class Simulator : public QProcess {
public:
    ~Simulator() override;
};

// Starts the simulator and returns the path of its line ("Line: <path>" on its output).
QString startSimulator(QProcess& sim, const QStringList& arguments);

// Waits until the simulator has printed a line containing `text`; `seen` collects what
// it printed.
bool simulatorSays(QProcess& sim, const QByteArray& text, QByteArray& seen, int timeoutMs = 5000);

} // namespace kelvarin::test
