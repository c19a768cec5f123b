#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace kelvarin {

class ClassicIndicator;
class ClassicLights;
class Indicator;
class IniFile;
class LightController;
class LineRecorder;
class Lights;
class PlatformInputs;
class SerialLine;
class StationView;
class Weighing;

// The devices the station talks to: the classic indicator and lights on the serial line, or
// the drivers the settings chose in their place, and the recording of the line. The drivers
// are its children; main thread.
class StationDevices : public QObject {
    Q_OBJECT
public:
    StationDevices(SerialLine& line, StationView& view, int pollIntervalMs,
                   QObject* parent = nullptr);

    // Puts in the indicator and light driver the settings in `file` ask for, and the line
    // recorder ([Debug] RecordLine): `lights` takes the chosen light driver, `weighing` hears
    // where the indicator is. Returns what could not be used (empty: all well).
    QString useChosen(const IniFile& file, Lights& lights, Weighing& weighing);

    Indicator& indicator() const { return *indicator_; }
    LightController& lightController() const { return *lightController_; }
    // The classic indicator, in use or not: its address and debug lines follow the settings.
    ClassicIndicator& classicIndicator() const { return *classicIndicator_; }
    bool classicIndicatorInUse() const;
    // The platform's position sensors; null without any ([Inputs] absent).
    PlatformInputs* inputs() const { return inputs_; }
    // Whether the indicator's blocks, and the lights' commands, take the station's line.
    bool indicatorOnLine() const { return indicatorOnLine_; }
    bool lightsOnLine() const;
    bool lineInUse() const { return indicatorOnLine_ || lightsOnLine(); }
    // Why the device settings were refused; empty: they were not.
    const QString& refusal() const { return refusal_; }

Q_SIGNALS:
    // The settings chose another indicator; the old one's connections are gone, and the
    // station wires the new one before it is used.
    void indicatorReplaced();

private:
    // Starts the line recording; returns why it could not (none: all well).
    std::optional<QString> startRecording(const QString& path);
    // The driver the settings chose in place of the classic one (the station's child).
    void useIndicator(Indicator* indicator);
    void useLights(LightController* controller, Lights& lights);
    void showChoice();

    SerialLine& line_;
    StationView& view_;
    ClassicIndicator* classicIndicator_;
    ClassicLights* classicLights_;
    Indicator* indicator_;
    LightController* lightController_;
    PlatformInputs* inputs_ = nullptr;
    bool indicatorOnLine_ = true;
    QString refusal_;
    std::shared_ptr<LineRecorder> recorder_; // null: none
};

} // namespace kelvarin
