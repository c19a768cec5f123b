/*
 * Turns the broker's status object into a short line for the status bar and a longer detail.
 */
#include "station/BrokerPanel.h"

namespace kelvarin {

BrokerPanel brokerPanel(const QJsonObject& status) {
    if (status.isEmpty())
        return {};
    const QString state = status.value(QStringLiteral("state")).toString();
    QString text = QStringLiteral("MQTT: ");
    if (state == u"connected")
        text += QStringLiteral("связь");
    else if (state == u"connecting")
        text += QStringLiteral("подключение");
    else if (state == u"disconnected")
        text += QStringLiteral("нет связи");
    else
        text += QStringLiteral("остановлен");
    const qint64 queued = status.value(QStringLiteral("unacknowledged")).toInteger();
    // A count of zero, or one missing from the object, adds nothing; 12 gives ", в очереди 12".
    if (queued > 0)
        text += QStringLiteral(", в очереди %1").arg(queued);
    QString detail = status.value(QStringLiteral("broker")).toString();
    const QString error = status.value(QStringLiteral("lastError")).toString();
    // The detail reads "broker: error", or just the broker when no error is told.
    if (!error.isEmpty())
        detail += QStringLiteral(": ") + error;
    return {text, detail};
}

} // namespace kelvarin
