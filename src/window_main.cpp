#include "app/AppPlaces.h"
#include "app/CommandLine.h"
#include "app/RunWindowed.h"
#include "app/WindowProgram.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>

namespace {

// How the program is started at login: kelvarin, with the settings file named on the command
// line when there was one.
QStringList startCommandOf(const QString& program, const kelvarin::CommandLine& line) {
    QStringList command{program};
    if (!line.configPath.isEmpty())
        command << QStringLiteral("--config") << QFileInfo(line.configPath).absoluteFilePath();
    return command;
}

} // namespace

// The window, started by kelvarin in its place with kelvarin's arguments. Settings and
// pictures are found from kelvarin's folder, as if kelvarin ran the window itself.
int main(int argc, char* argv[]) {
    const kelvarin::CommandLine line = kelvarin::parseCommandLine(argc, argv);
    if (!line.error.isEmpty() || line.headless || line.help || line.version) {
        std::fputs("kelvarin-window: kelvarin starts the window; run kelvarin instead\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    const QString program = kelvarin::stationProgramFor(QCoreApplication::applicationDirPath());
    const kelvarin::AppPlaces places =
        kelvarin::placesFor(QFileInfo(program).absolutePath(), line.configPath);
    return kelvarin::runWindowed(app, places, startCommandOf(program, line));
}
