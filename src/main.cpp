#include "app/AppPlaces.h"
#include "app/CommandLine.h"
#include "app/RunHeadless.h"
#include "app/RunWindowed.h"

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

// The settings file and the shipped files, once the application object knows where the
// executable is.
kelvarin::AppPlaces placesOf(const kelvarin::CommandLine& line) {
    const kelvarin::AppPlaces places = kelvarin::choosePlaces(
        kelvarin::factsAbout(QCoreApplication::applicationDirPath(), line.configPath));
    kelvarin::makeConfigFolder(places.configPath);
    return places;
}

// How the program is started at login: as now, with the settings file named on the command
// line when there was one.
QStringList startCommandOf(const kelvarin::CommandLine& line) {
    QStringList command{QCoreApplication::applicationFilePath()};
    if (!line.configPath.isEmpty())
        command << QStringLiteral("--config") << QFileInfo(line.configPath).absoluteFilePath();
    return command;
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
        return kelvarin::runHeadless(app, placesOf(line).configPath);
    }
    QApplication app(argc, argv);
    return kelvarin::runWindowed(app, placesOf(line), startCommandOf(line));
}
