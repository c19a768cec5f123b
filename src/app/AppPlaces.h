#pragma once

#include "core/ShippedFiles.h"

#include <QString>

namespace kelvarin {

// Where the program keeps its settings file and finds the files it ships with (the light
// pictures, the operator's manual).
//
// A program run from its build folder or from a copied folder keeps everything beside the
// executable, as always. An installed program cannot write there: its settings go to the
// user's config folder and its pictures are read where the package installed them. A
// settings file named on the command line wins over both.
struct AppPlaces {
    QString configPath; // the settings file
    QString pictureDir; // the folder of the ten light pictures
    QString manualPath; // the operator's manual (HTML); may not exist
};

// What the choice depends on, gathered from the file system and the environment by
// factsAbout(); tests fill it in by hand.
struct PlaceFacts {
    QString programDir;   // the executable's folder
    QString configOption; // --config PATH, empty when not given
    bool programDirWritable = false;
    bool configBesideProgram = false;   // "config.ini" exists beside the executable
    bool picturesBesideProgram = false; // the pictures are beside the executable
    bool picturesInstalled = false;     // the pictures are in installedDataDir
    bool manualBesideProgram = false;   // the manual is beside the executable
    QString userConfigDir;              // $XDG_CONFIG_HOME, else ~/.config
    QString installedDataDir;           // where the package puts pictures and manual
};

// The choice: a pure function of the facts.
AppPlaces choosePlaces(const PlaceFacts& facts);

// Looks at the folder, the files and the environment.
PlaceFacts factsAbout(const QString& programDir, const QString& configOption);

// The user's config folder: $XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
QString userConfigDir();

// The places for the program in `programDir`, with its settings folder made.
AppPlaces placesFor(const QString& programDir, const QString& configOption);

// Creates the folder of a settings file when it is missing. A folder that cannot be made is
// left to the first write of the file, which reports it.
void makeConfigFolder(const QString& configPath);

} // namespace kelvarin
