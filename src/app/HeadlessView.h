#pragma once

#include "station/StationView.h"

#include <functional>

namespace kelvarin {

// The station's view when it runs without a window: operator-log lines on standard output
// and messages on standard error, each with a timestamp. The lines of every weight poll are
// written only in debug mode: a poll every 350 ms would fill the system journal with a
// million and a half lines a day. Pictures and panels have nowhere to go.
class HeadlessView : public StationView {
public:
    // `debugMode` tells, at each line, whether the station's debug mode is on.
    explicit HeadlessView(std::function<bool()> debugMode);

    void logLine(const QString& text, LogLine kind) override;
    void showLights(const TrafficLightState&) override {}
    void showWeight(const QString&) override {}
    void showWeightCurrent(bool) override {}
    void beep() override {}
    void showPortPanel(const QString&) override {}
    void showNetworkPanel(const QString&) override {}
    void showRequestParameters(const QStringList& lines) override;
    void showMessage(MessageKind kind, const QString& text) override;
    void showSettingsReport(const QStringList& warnings, const QStringList& errors) override;

private:
    std::function<bool()> debugMode_;
};

} // namespace kelvarin
