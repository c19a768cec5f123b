#pragma once

#include <QStringList>

class QApplication;

namespace kelvarin {

struct AppPlaces;

// Creates the windows and runs the message loop until the main window has closed.
// `startCommand` is what the autostart entry starts.
int runWindowed(QApplication& app, const AppPlaces& places, const QStringList& startCommand);

} // namespace kelvarin
