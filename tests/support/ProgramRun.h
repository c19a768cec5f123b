#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kelvarin::test {

struct ProgramRun {
    int exitCode = -1; // -1 when the program did not end normally within the time
    QString output;    // standard output, then standard error
};

// Runs a program to its end, at most 30 s.
inline ProgramRun runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.output =
        QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return run;
}

// The journal tool that was built with the program, run to its end.
inline ProgramRun journalTool(const QStringList& arguments) {
    return runProgram(QStringLiteral(KELVARIN_JOURNAL_TOOL), arguments);
}

} // namespace kelvarin::test
