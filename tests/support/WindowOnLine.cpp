/*
 * Runs the main window on a pseudo-terminal: config.ini and the weighings' key are made before the
 * window is created, and the port and the log are worked by clicking the window's own buttons, so
 * the tests go through its click handlers.
 */
#include "support/WindowOnLine.h"

#include "ui/OperatorLog.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace kelvarin::test {

WindowOnLine::WindowOnLine(const LineConfig& config) {
    const QString port =
        config.port.isEmpty() && !config.portGiven ? line.slavePath() : config.port;
    dir.writeConfig(lineConfigText(config, port, dir.file(QStringLiteral("journal"))));
    makeDefaultWeighingKey();
    form = std::make_unique<MainWindow>(dir.path(), QString(), nullptr, config.timings);
}

QStringList WindowOnLine::log() const {
    return form->operatorLog->lines();
}

void WindowOnLine::clearLogAndLine() {
    form->clearLogButton->click();
    line.readAvailable();
}

bool WindowOnLine::connectPort() {
    form->connectButton->click();
    return form->station->serialLine().isOpen();
}

} // namespace kelvarin::test
