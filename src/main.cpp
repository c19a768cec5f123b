#include "app/CommandLine.h"
#include "app/RunHeadless.h"
#include "app/RunWindowed.h"
#include "core/Settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace {

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The settings file: the one named on the command line, else "config.ini" beside the
// executable.
QString configPathOf(const kelvarin::CommandLine& line) {
    if (!line.configPath.isEmpty())
        return QFileInfo(line.configPath).absoluteFilePath();
    return kelvarin::settingsFileIn(QCoreApplication::applicationDirPath());
}

} // namespace

int main(int argc, char* argv[]) {
    const kelvarin::CommandLine line = kelvarin::parseCommandLine(argumentsOf(argc, argv));
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "kelvarin: %s\n%s", qPrintable(line.error),
                     qPrintable(kelvarin::usageText()));
        return 2;
    }
    if (line.help) {
        std::fputs(qPrintable(kelvarin::usageText()), stdout);
        return 0;
    }
    if (line.version) {
        std::printf("kelvarin %s\n", KELVARIN_VERSION);
        return 0;
    }
    if (line.headless) {
        QCoreApplication app(argc, argv);
        return kelvarin::runHeadless(app, configPathOf(line));
    }
    QApplication app(argc, argv);
    return kelvarin::runWindowed(app, configPathOf(line));
}
