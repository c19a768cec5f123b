/*
 * Holds the station's indicator, light controller and optional position inputs, and swaps them
 * when the settings ask for others. The constructor puts the classic pair on the serial line in
 * use; useChosen later starts the line recording, has the devices chosen from the settings file,
 * and installs each one it is given. Replaced classic devices stay alive as children of this
 * object. Problems come back as text for the caller instead of stopping the rest of the set-up.
 */
#include "station/StationDevices.h"

#include "core/Guarded.h"
#include "core/IniFile.h"
#include "devices/ClassicIndicator.h"
#include "devices/ClassicLights.h"
#include "devices/DeviceFactory.h"
#include "io/LineRecorder.h"
#include "station/Lights.h"
#include "station/SerialLine.h"
#include "station/StationView.h"
#include "station/Weighing.h"

namespace kelvarin {

StationDevices::StationDevices(SerialLine& line, StationView& view, int pollIntervalMs,
                               QObject* parent)
    : QObject(parent), line_(line), view_(view) {
    // Both device pointers are set from construction on, so they are valid before useChosen runs
    // and when it brings no replacement.
    classicIndicator_ = new ClassicIndicator(line_, {0, false, pollIntervalMs}, this);
    classicLights_ = new ClassicLights(line_, this);
    indicator_ = classicIndicator_;
    lightController_ = classicLights_;
}

// Returns the problems one to a line, or an empty string when there are none. A refusal is put
// first, ahead of a recording failure found earlier.
QString StationDevices::useChosen(const IniFile& file, Lights& lights, Weighing& weighing) {
    QStringList problems;
    const SettingLookup lookup = lookupIn(file);
    const QString recordPath = lookup(u"Debug", u"RecordLine").value_or(QString()).trimmed();
    if (!recordPath.isEmpty()) {
        if (const std::optional<QString> failure = startRecording(recordPath))
            problems << *failure;
    }
    DeviceContext context;
    context.sendToLine = [this](const QByteArray& bytes) { line_.send(bytes); };
    // The context takes a copy of the pointer, so the recording must have been started above; set
    // later, it would not reach the chosen devices.
    context.recorder = recorder_;
    ChosenDevices chosen = chooseDevices(lookup, context);
    refusal_ = chosen.refusal;
    // Must be set before useIndicator, which reads it to decide on the receive gap.
    indicatorOnLine_ = chosen.indicatorReadsLine;
    if (!refusal_.isEmpty())
        problems.prepend(QStringLiteral("Device settings refused: %1. No weight is read and "
                                        "no light is switched until they are put right.")
                             .arg(refusal_));
    if (chosen.indicator)
        useIndicator(chosen.indicator.release());
    if (chosen.lights)
        useLights(chosen.lights.release(), lights);
    if (chosen.inputs) {
        inputs_ = chosen.inputs.release();
        inputs_->setParent(this);
    }
    weighing.setIndicatorPlace(indicatorOnLine_, refusal_.isEmpty());
    showChoice();
    return problems.join(u'\n');
}

void StationDevices::useIndicator(Indicator* indicator) {
    indicator->setParent(this);
    // Cuts every connection made from the old indicator's signals, so it can no longer report.
    // Listeners have to connect anew on indicatorReplaced, which is sent once indicator_ points to
    // the new device.
    indicator_->disconnect();
    indicator_ = indicator;
    Q_EMIT indicatorReplaced();
    // Its frames end at CR or LF, and the classic lights answer nothing: a block needs no
    // quiet line (the classic replies' 50 ms) before it is handed on.
    if (indicatorOnLine_)
        line_.setReceiveGap(0);
}

void StationDevices::useLights(LightController* controller, Lights& lights) {
    controller->setParent(this);
    lightController_ = controller;
    lights.useController(*controller);
    // A board on a link of its own hears, once it can, the last state it took: at start-up,
    // all red.
    connect(controller, &LightController::reachable, this, [&lights, first = true]() mutable {
        // The flag lives in the lambda and lasts as long as the connection: the first report is
        // logged as start-up, later ones as a reconnect. `lights` is held by reference and must
        // outlive that connection.
        lights.restore(first ? QStringLiteral("start-up") : QStringLiteral("reconnect push"));
        first = false;
    });
}

std::optional<QString> StationDevices::startRecording(const QString& path) {
    std::optional<QString> failure;
    runGuarded(
        [&] {
            // If the recorder can't be made, the next line is skipped and the serial line goes on
            // without recording.
            recorder_ = std::make_shared<LineRecorder>(path);
            line_.setRecorder(recorder_);
        },
        [&failure](const QString& text) { failure = text; });
    return failure;
}

// Other devices than the classic ones are shown and logged; the classic ones go unsaid.
void StationDevices::showChoice() {
    if (indicator_ == classicIndicator_ && lightController_ == classicLights_)
        return;
    const QString shown = refusal_.isEmpty()
                              ? QStringLiteral("Индикатор: %1, светофоры: %2")
                                    .arg(indicator_->name(), lightController_->name())
                              : QStringLiteral("Устройства не выбраны: настройки отклонены");
    view_.showDevices(shown);
    view_.logLine(shown, LogLine::Event);
}

// Comparing pointers is enough because the classic device is never deleted on replacement, so its
// address can't be reused.
bool StationDevices::classicIndicatorInUse() const {
    return indicator_ == classicIndicator_;
}

bool StationDevices::lightsOnLine() const {
    return lightController_ == classicLights_;
}

} // namespace kelvarin
