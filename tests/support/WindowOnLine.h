#pragma once

#include "support/BoxRecorder.h"
#include "support/StationOnLine.h"
#include "ui/MainWindow.h"

namespace kelvarin::test {

// A main window whose configured port is a pseudo-terminal. The test plays the indicator
// and the light controller on the master side of `line`. Boxes are recorded from before
// the window's start-up on.
class WindowOnLine {
public:
    explicit WindowOnLine(const LineConfig& config = {});

    PtyPair line;
    AppDir dir;
    BoxRecorder boxes;
    std::unique_ptr<MainWindow> form;

    // The operator log, one entry per line.
    QStringList log() const;
    // Empties the operator log and drops whatever the line holds, for a clean start.
    void clearLogAndLine();
    // Opens the port with the hidden connect button; true when it is open afterwards.
    bool connectPort();
};

} // namespace kelvarin::test
