/*
 * Runs the line simulator as a child process and reads its standard output: the first line gives
 * the path, later ones are searched for expected text.
 */
#include "support/SimulatorProcess.h"

#include <QDeadlineTimer>

namespace kelvarin::test {

Simulator::~Simulator() {
    // Asks for an orderly end first; the QProcess destructor would kill a child that still runs.
    if (state() != NotRunning) {
        terminate();
        waitForFinished(3000);
    }
}

QString startSimulator(QProcess& sim, const QStringList& arguments) {
    sim.setProgram(QStringLiteral(KELVARIN_LINESIM));
    sim.setArguments(arguments);
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start();
    if (!sim.waitForStarted(5000))
        return {};
    QByteArray out;
    while (!out.contains('\n') && sim.waitForReadyRead(5000))
        out += sim.readLine();
    out = out.trimmed();
    // "Line: /dev/pts/4" gives "/dev/pts/4"; any other first line gives an empty string.
    return out.startsWith("Line: ") ? QString::fromLocal8Bit(out.mid(6)) : QString();
}

bool simulatorSays(QProcess& sim, const QByteArray& text, QByteArray& seen, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // Text already in `seen` counts at once, so clear it before waiting for a repeat.
    while (!seen.contains(text) && !deadline.hasExpired()) {
        if (!sim.waitForReadyRead(100))
            continue;
        seen += sim.readAll();
    }
    return seen.contains(text);
}

} // namespace kelvarin::test
