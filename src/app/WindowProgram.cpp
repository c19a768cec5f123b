#include "app/WindowProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#ifndef KELVARIN_WINDOW_FROM_BIN
#define KELVARIN_WINDOW_FROM_BIN "../libexec/kelvarin"
#endif
#ifndef KELVARIN_BIN_FROM_WINDOW
#define KELVARIN_BIN_FROM_WINDOW "../../bin"
#endif

namespace kelvarin {

namespace {

// `name` beside in `dir` when it is there, else in the installed layout's folder `other`
// relative to `dir`.
QString besideOrInstalled(const QString& dir, const char* other, const QString& name) {
    const QString beside = QDir(dir).filePath(name);
    if (QFileInfo::exists(beside))
        return QDir::cleanPath(beside);
    return QDir::cleanPath(dir + QLatin1Char('/') + QLatin1StringView(other) + QLatin1Char('/') +
                           name);
}

} // namespace

QString windowProgramFor(const QString& programDir) {
    return besideOrInstalled(programDir, KELVARIN_WINDOW_FROM_BIN,
                             QStringLiteral("kelvarin-window"));
}

QString stationProgramFor(const QString& windowDir) {
    return besideOrInstalled(windowDir, KELVARIN_BIN_FROM_WINDOW, QStringLiteral("kelvarin"));
}

QString replaceWithWindow(char* argv[]) {
    // No application object yet, so the running executable comes from the kernel.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString window = windowProgramFor(QFileInfo(self).absolutePath());
    // The station's package runs without the window's: then say how to get it.
    if (!QFileInfo::exists(window))
        return QStringLiteral("the window is not installed (no %1): install the package "
                              "kelvarin-desktop for it, or run kelvarin --headless")
            .arg(window);
    ::execv(QFile::encodeName(window).constData(), argv);
    const int error = errno;
    return QStringLiteral("cannot start the window %1: %2")
        .arg(window, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace kelvarin
