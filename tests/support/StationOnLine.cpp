#include "support/StationOnLine.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace kelvarin::test {

QByteArray lineConfigText(const LineConfig& config, const QString& port) {
    return QStringLiteral("[Connection]\nPort=%1\nAutoOpen=%2\n[System]\nDebug=%3\n"
                          "[Weight]\nNumber=%4\n")
        .arg(port)
        .arg(config.autoOpen ? 1 : 0)
        .arg(config.debug ? 1 : 0)
        .arg(config.weightNum)
        .toUtf8();
}

QByteArray receive(PtyPair& line, qsizetype count, int timeoutMs) {
    QByteArray bytes;
    waitUntil(
        [&] {
            bytes += line.readExactly(count - bytes.size(), 0);
            return bytes.size() >= count;
        },
        timeoutMs);
    return bytes;
}

StationOnLine::StationOnLine(const LineConfig& config) {
    const QString port =
        config.port.isEmpty() && !config.portGiven ? line.slavePath() : config.port;
    dir.writeConfig(lineConfigText(config, port));
    form = std::make_unique<TMainForm>(dir.path());
}

QStringList StationOnLine::log() const {
    const QString text = form->Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void StationOnLine::clearLogAndLine() {
    form->Button6->click();
    line.readAvailable();
}

bool StationOnLine::connectPort() {
    form->Button4->click();
    return form->ComPort1->connected();
}

} // namespace kelvarin::test
