/*
 * Puts a station on a pseudo-terminal so that a test can play the devices at the other end. The
 * constructor turns a LineConfig into the text of config.ini, makes the weighings' key and only
 * then creates and starts the station. A test then sends it weightReply frames and collects its
 * queries with receive, which keeps the event loop running meanwhile.
 */
#include "support/StationOnLine.h"

#include "core/Guarded.h"
#include "journal/WeighingKey.h"
#include "protocol/Packet.h"

namespace kelvarin::test {

QByteArray weightReply(int hundredths) {
    // The length has to be given: the literal holds zero bytes, and without it the text would end
    // at the first one.
    QString data = QString::fromLatin1("\x01\x00\x00\x00\x00\x00\x00\x0F\x01\xF4", 10);
    // High byte first: 1234 is 0x04D2, so bytes 4 and 5 become 0x04 and 0xD2. Higher bits are cut
    // off, so 65536 would go out as 0.
    data[4] = QChar((hundredths >> 8) & 0xFF);
    data[5] = QChar(hundredths & 0xFF);
    return CreatePacket(1, 0x2E, data);
}

void makeDefaultWeighingKey() {
    WeighingKey::loadOrCreate(QStringLiteral("weighing-key.pem"));
}

QByteArray lineConfigText(const LineConfig& config, const QString& port,
                          const QString& journalDir) {
    QString text = QStringLiteral("[Connection]\nPort=%1\nAutoOpen=%2\n[System]\nDebug=%3\n"
                                  "[Weight]\nNumber=%4\n")
                       .arg(port)
                       .arg(config.autoOpen ? 1 : 0)
                       .arg(config.debug ? 1 : 0)
                       .arg(config.weightNum);
    if (config.maxAgeMs >= 0)
        text += QStringLiteral("MaxAgeMs=%1\n").arg(config.maxAgeMs);
    if (config.pollAtStart)
        text += QStringLiteral("PollAtStart=1\n");
    QByteArray bytes = text.toUtf8() + config.weightKeys;
    if (!config.netPort.isEmpty())
        bytes += QStringLiteral("[Network]\nNetPort=%1\nAutoStart=%2\n")
                     .arg(config.netPort)
                     .arg(config.autoStartNet ? 1 : 0)
                     .toUtf8() +
                 config.networkKeys;
    if (!journalDir.isEmpty() && !config.extra.contains("[Journal]"))
        bytes += QStringLiteral("[Journal]\nDir=%1\n").arg(journalDir).toUtf8();
    return bytes + config.extra;
}

QByteArray receive(PtyPair& line, qsizetype count, int timeoutMs) {
    QByteArray bytes;
    waitUntil(
        [&] {
            // Asks just for what is still missing, without waiting, so the event loop gets its
            // turn between reads.
            bytes += line.readExactly(count - bytes.size(), 0);
            return bytes.size() >= count;
        },
        timeoutMs);
    return bytes;
}

StationOnLine::StationOnLine(const LineConfig& config) {
    const QString port =
        config.port.isEmpty() && !config.portGiven ? line.slavePath() : config.port;
    dir.writeConfig(lineConfigText(config, port, dir.file(QStringLiteral("journal"))));
    makeDefaultWeighingKey();
    station = std::make_unique<Station>(view, dir.configPath(), config.timings);
    // An error thrown by start-up ends up in the view, so the constructor still completes and the
    // test can look at the message.
    runGuarded([this] { station->start(); },
               [this](const QString& text) { view.showMessage(MessageKind::Error, text); });
}

void StationOnLine::clearLogAndLine() {
    view.clearLog();
    line.readAvailable();
}

bool StationOnLine::connectPort() {
    station->toggleConnection();
    return station->serialLine().isOpen();
}

} // namespace kelvarin::test
