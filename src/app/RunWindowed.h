#pragma once

#include <QString>

class QApplication;

namespace kelvarin {

// Creates the windows and runs the message loop until the main window has closed.
int runWindowed(QApplication& app, const QString& configPath);

} // namespace kelvarin
