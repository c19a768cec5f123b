#pragma once

#include <QString>
#include <QStringList>

namespace kelvarin {

class TrafficLightState;

// Which lines of the operator log come with every weight poll: the query's packet line and
// the five lines that decode a reply. A view that writes to a journal leaves them out.
enum class LogLine { Event, Poll };

enum class MessageKind { Error, Information };

// What the station shows. The window implements it with widgets, the headless runner with
// standard output, tests with a recording. Every call comes on the main thread.
class StationView {
public:
    virtual ~StationView() = default;

    // One line of the operator log.
    virtual void logLine(const QString& text, LogLine kind) = 0;
    // Shows the four lights. May throw StationError (a missing picture): the push that
    // called it ends there, and an HTTP request that made the push answers 500.
    virtual void showLights(const TrafficLightState& state) = 0;
    // The big weight digits, and whether the weight they show is current (a recent reply on
    // an open line) or stale.
    virtual void showWeight(const QString& text) = 0;
    virtual void showWeightCurrent(bool current) = 0;
    // Whether the weight is stable (settled and current): the window's small mark.
    virtual void showWeightStable(bool stable) { (void)stable; }
    // The status bar's port and network panels.
    virtual void showPortPanel(const QString& text) = 0;
    virtual void showNetworkPanel(const QString& text) = 0;
    // Which indicator and light driver are in use (or why none), when the settings chose
    // other than the classic ones; a window shows it in a panel of its own.
    virtual void showDevices(const QString& text) { (void)text; }
    // The broker link's panel, shown only while MQTT is on: its text and, for a closer look,
    // the broker and the last error. An empty text hides it.
    virtual void showBrokerPanel(const QString& text, const QString& detail) {
        (void)text;
        (void)detail;
    }
    // In debug mode, each request's parameter list, version, query, path and raw
    // parameters, one entry a line; the window puts them in place of the operator log.
    virtual void showRequestParameters(const QStringList& lines) = 0;
    // A refused button press.
    virtual void beep() = 0;
    // A message the operator must see; the station never waits for an answer.
    virtual void showMessage(MessageKind kind, const QString& text) = 0;
    // What start-up found in the settings file (each text names its line): warnings the
    // program runs with, errors that keep the HTTP server from starting. Shown once, on
    // standard error and to the operator.
    virtual void showSettingsReport(const QStringList& warnings, const QStringList& errors) {
        QStringList lines;
        for (const QString& w : warnings)
            lines << QStringLiteral("settings: ") + w;
        for (const QString& e : errors)
            lines << QStringLiteral("settings error: ") + e;
        showMessage(errors.isEmpty() ? MessageKind::Information : MessageKind::Error,
                    lines.join(QLatin1Char('\n')));
    }
};

} // namespace kelvarin
