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
    form = std::make_unique<TMainForm>(dir.path(), QString(), nullptr, config.timings);
}

QStringList WindowOnLine::log() const {
    return form->Memo1->lines();
}

void WindowOnLine::clearLogAndLine() {
    form->Button6->click();
    line.readAvailable();
}

bool WindowOnLine::connectPort() {
    form->Button4->click();
    return form->station->serialLine().isOpen();
}

} // namespace kelvarin::test
