#pragma once

#include <QJsonObject>
#include <QString>

namespace kelvarin {

// The status bar's words for the broker link, from the "mqtt" member of /api/status
// (state, broker, lastError, unacknowledged): "MQTT: связь", "MQTT: нет связи, в очереди
// 12"; the detail names the broker and the last error. Empty while MQTT is off.
struct BrokerPanel {
    QString text;
    QString detail;
};
BrokerPanel brokerPanel(const QJsonObject& status);

} // namespace kelvarin
