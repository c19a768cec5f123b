#pragma once

#include <QString>
#include <QStringList>

namespace kelvarin {

// What the program was asked to do on its command line.
struct CommandLine {
    bool headless = false;
    bool help = false;
    bool version = false;
    QString configPath; // empty: "config.ini" beside the executable
    QString error;      // not empty when the arguments cannot be understood
};

// Reads the arguments after the program's name. Read before any application object exists,
// so that "--help" answers without a display.
CommandLine parseCommandLine(const QStringList& arguments);
// The same from main's own arguments (argv[0] is the program's name).
CommandLine parseCommandLine(int argc, char* argv[]);

// The text "--help" prints.
QString usageText();

} // namespace kelvarin
