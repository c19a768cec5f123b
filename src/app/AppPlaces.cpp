/*
 * Settles the paths of the settings file, the pictures and the manual in two stages: disk and
 * environment are read into a PlaceFacts, then the choice is made from those facts alone.
 * placesFor() runs both stages and then creates the settings folder, the one step here that
 * changes the disk. Each path is chosen separately, so pictures may come from the program's folder
 * while the manual comes from the installed one.
 */
#include "app/AppPlaces.h"

#include "core/Settings.h"

#include <QDir>
#include <QFileInfo>

#ifndef KELVARIN_DATA_FROM_BIN
#define KELVARIN_DATA_FROM_BIN "../share/kelvarin"
#endif

namespace kelvarin {

namespace {

// One *.bmp file is enough; a missing folder lists nothing and so gives false.
bool holdsPictures(const QString& folder) {
    return !QDir(folder).entryList({QStringLiteral("*.bmp")}, QDir::Files).isEmpty();
}

} // namespace

QString userConfigDir() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

AppPlaces choosePlaces(const PlaceFacts& facts) {
    AppPlaces places;
    // A relative option is resolved against the current directory, not the program's folder.
    if (!facts.configOption.isEmpty())
        places.configPath = QFileInfo(facts.configOption).absoluteFilePath();
    else if (facts.programDirWritable || facts.configBesideProgram)
        places.configPath = settingsFileIn(facts.programDir);
    else
        places.configPath = settingsFileIn(facts.userConfigDir + QStringLiteral("/kelvarin"));

    // Without pictures anywhere, the program's folder is named in the error.
    places.pictureDir = !facts.picturesBesideProgram && facts.picturesInstalled
                            ? facts.installedDataDir
                            : facts.programDir;
    places.manualPath =
        manualIn(facts.manualBesideProgram ? facts.programDir : facts.installedDataDir);
    return places;
}

PlaceFacts factsAbout(const QString& programDir, const QString& configOption) {
    PlaceFacts facts;
    // Set first, since the lookups below build on it; likewise installedDataDir must precede
    // picturesInstalled.
    facts.programDir = QDir(programDir).absolutePath();
    facts.configOption = configOption;
    facts.programDirWritable = QFileInfo(facts.programDir).isWritable();
    facts.configBesideProgram = QFileInfo::exists(settingsFileIn(facts.programDir));
    facts.picturesBesideProgram = holdsPictures(facts.programDir);
    facts.manualBesideProgram = QFileInfo::exists(manualIn(facts.programDir));
    facts.userConfigDir = userConfigDir();
    // The macro is appended to the program's folder, so it must be relative: /usr/bin with the
    // default gives /usr/share/kelvarin.
    facts.installedDataDir = QDir::cleanPath(facts.programDir + QLatin1Char('/') +
                                             QStringLiteral(KELVARIN_DATA_FROM_BIN));
    facts.picturesInstalled = holdsPictures(facts.installedDataDir);
    return facts;
}

void makeConfigFolder(const QString& configPath) {
    QDir().mkpath(QFileInfo(configPath).absolutePath());
}

AppPlaces placesFor(const QString& programDir, const QString& configOption) {
    const AppPlaces places = choosePlaces(factsAbout(programDir, configOption));
    makeConfigFolder(places.configPath);
    return places;
}

} // namespace kelvarin
