#include "KelvarinVersion.h"
#include "app/AppPlaces.h"
#include "app/CommandLine.h"
#include "app/RunHeadless.h"
#include "app/WindowProgram.h"

#include <QCoreApplication>
#include <cstdio>

// The station without a window runs here; for the window this process becomes
// kelvarin-window (app/WindowProgram.h), so that it never loads the window libraries.
int main(int argc, char* argv[]) {
    const kelvarin::CommandLine line = kelvarin::parseCommandLine(argc, argv);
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
    if (!line.headless) {
        std::fprintf(stderr, "kelvarin: %s\n", qPrintable(kelvarin::replaceWithWindow(argv)));
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QString config =
        kelvarin::placesFor(QCoreApplication::applicationDirPath(), line.configPath).configPath;
    return kelvarin::runHeadless(app, config);
}
