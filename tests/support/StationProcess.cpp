/*
 * Runs the built program as a child process in temporary folders and reads its state from /proc.
 * The constructor lays out the folders and the environment; a test then writes a configuration,
 * calls start, and ends the program with stop or with terminate and waitForExit. Output is
 * collected in a file that output reads piecemeal. The measuring methods go through pid, which
 * turns to -1 once the process has ended, so they report -1 or false instead of old values.
 */
#include "support/StationProcess.h"

#include "support/ProcStatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kelvarin::test {

namespace {

QString procPath(qint64 pid, const char* leaf) {
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(leaf));
}

QByteArray readProcFile(qint64 pid, const char* leaf) {
    QFile file(procPath(pid, leaf));
    return pid > 0 && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 statusValue(qint64 pid, const QByteArray& name) {
    return pid > 0 ? procStatusValue(QString::number(pid), name) : -1;
}

} // namespace

StationProcess::StationProcess() {
    for (const QString& exe : {QStringLiteral(KELVARIN_EXE), QStringLiteral(KELVARIN_WINDOW_EXE)})
        QFile::copy(exe, app_.filePath(QFileInfo(exe).fileName()));
    const QDir assets(QStringLiteral(KELVARIN_ASSETS_DIR));
    for (const QString& name : assets.entryList({QStringLiteral("*.bmp")}, QDir::Files))
        QFile::copy(assets.filePath(name), app_.filePath(name));
    process_.setWorkingDirectory(work_.path());
    // Error output joins standard output, so output() returns both.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(work_.filePath(QStringLiteral("output.txt")));
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

StationProcess::~StationProcess() {
    // Runs before the members are destroyed, so the program ends while its two folders still
    // exist.
    if (isRunning())
        stop();
}

void StationProcess::writeConfig(const QByteArray& text) const {
    QFile file(app_.filePath(QStringLiteral("config.ini")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
    // As a careful operator keeps a file that may hold a secret: its owner's alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void StationProcess::useHeadlessConfig(const QByteArray& text) {
    const QString path = workDir() + QStringLiteral("/site.ini");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
    arguments_ = {QStringLiteral("--headless"), QStringLiteral("--config"), path};
}

void StationProcess::setEnvironment(const QString& name, const QString& value) {
    env_.insert(name, value);
}

void StationProcess::unsetEnvironment(const QString& name) {
    env_.remove(name);
}

void StationProcess::start() {
    // Handed over at each start, so a variable set or removed since the last one takes effect.
    process_.setProcessEnvironment(env_);
    process_.start(app_.filePath(QFileInfo(QStringLiteral(KELVARIN_EXE)).fileName()), arguments_);
    process_.waitForStarted(10000);
}

// Gives the program 10 seconds to end by itself. One that has to be killed yields -1 instead of
// its exit code.
int StationProcess::stop() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
        return -1;
    }
    return process_.exitCode();
}

void StationProcess::terminate() {
    process_.terminate();
}

bool StationProcess::waitForExit(int timeoutMs) {
    // The state is tested first because waitForFinished returns false for a process that has
    // already ended.
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
}

// What the program printed since the last call.
QByteArray StationProcess::output() {
    QFile file(work_.filePath(QStringLiteral("output.txt")));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(outputRead_))
        return {};
    const QByteArray bytes = file.readAll();
    // The next call goes on from here: after 40 bytes were read, it starts at offset 40.
    outputRead_ += bytes.size();
    return bytes;
}

qint64 StationProcess::pid() const {
    return isRunning() ? process_.processId() : -1;
}

qint64 StationProcess::rssKb() const {
    return statusValue(pid(), "VmRSS");
}

int StationProcess::threadCount() const {
    return int(statusValue(pid(), "Threads"));
}

int StationProcess::fdCount() const {
    if (pid() <= 0)
        return -1;
    // QDir::System is needed for descriptors of sockets and pipes: their links lead to no real
    // file, and QDir leaves such links out otherwise.
    return int(QDir(procPath(pid(), "fd")).entryList(QDir::Files | QDir::System).size());
}

qint64 StationProcess::cpuTicks() const {
    const QByteArray stat = readProcFile(pid(), "stat");
    // The command name in parentheses may hold blanks: count fields after its end.
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0)
        return -1;
    // Skips the parenthesis and the blank after it, so fields[0] is field 3 of the line, the
    // state, and field 14 is fields[11].
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    // Fields 14 and 15 of the line (utime, stime) are 11 and 12 after the name.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

bool StationProcess::holdsFile(const QString& path) const {
    if (pid() <= 0)
        return false;
    // The links under fd name the resolved file, so a path that leads through a symbolic link must
    // be resolved before the two can be equal.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(procPath(pid(), "fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
}

} // namespace kelvarin::test
