#include "support/StationProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kelvarin::test {

StationProcess::StationProcess() {
    const QString exe = QStringLiteral(KELVARIN_EXE);
    QFile::copy(exe, app_.filePath(QFileInfo(exe).fileName()));
    const QDir assets(QStringLiteral(KELVARIN_ASSETS_DIR));
    for (const QString& name : assets.entryList({QStringLiteral("*.bmp")}, QDir::Files))
        QFile::copy(assets.filePath(name), app_.filePath(name));
    process_.setWorkingDirectory(work_.path());
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_.setProcessEnvironment(env);
}

StationProcess::~StationProcess() {
    if (isRunning())
        stop();
}

void StationProcess::writeConfig(const QByteArray& text) const {
    QFile file(app_.filePath(QStringLiteral("config.ini")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

void StationProcess::start() {
    process_.start(app_.filePath(QFileInfo(QStringLiteral(KELVARIN_EXE)).fileName()), {});
    process_.waitForStarted(10000);
}

int StationProcess::stop() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
        return -1;
    }
    return process_.exitCode();
}

QByteArray StationProcess::output() {
    return process_.readAll();
}

} // namespace kelvarin::test
