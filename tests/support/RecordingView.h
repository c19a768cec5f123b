#pragma once

#include "core/TrafficLights.h"
#include "station/StationView.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kelvarin::test {

// A station view that keeps everything it is told, for tests without a window.
class RecordingView : public StationView {
public:
    QStringList log;         // every operator-log line
    QList<LogLine> logKinds; // the kind of each line in `log`
    QList<TrafficLightState> lightsShown;
    QString weight = QStringLiteral("0,000");
    QList<bool> weightCurrent; // every change of the weight's currency
    QList<bool> weightStable;  // every change of the stable mark
    int beeps = 0;
    QString portPanel = QStringLiteral("Порт закрыт");
    QString networkPanel = QStringLiteral("Сеть выключена");
    QString devices; // the devices panel; empty: not shown
    QStringList requestParameters;
    QList<QPair<MessageKind, QString>> messages;
    // While set, showing the lights fails as a missing picture does.
    QString pictureError;

    QStringList messageTexts() const;
    void clearLog();

    void logLine(const QString& text, LogLine kind) override;
    void showLights(const TrafficLightState& state) override;
    void showWeight(const QString& text) override { weight = text; }
    void showWeightCurrent(bool current) override { weightCurrent << current; }
    void showWeightStable(bool stable) override { weightStable << stable; }
    void beep() override { ++beeps; }
    void showPortPanel(const QString& text) override { portPanel = text; }
    void showNetworkPanel(const QString& text) override { networkPanel = text; }
    void showDevices(const QString& text) override { devices = text; }
    void showRequestParameters(const QStringList& lines) override;
    void showMessage(MessageKind kind, const QString& text) override;
};

} // namespace kelvarin::test
