#pragma once

#include "devices/DeviceSettings.h"
#include "devices/Indicator.h"
#include "devices/LightController.h"
#include "devices/PlatformInputs.h"

#include <functional>
#include <memory>

namespace kelvarin {

class LineRecorder;

// What the drivers may need from the station.
struct DeviceContext {
    // Writes a poll to the shared line (an ascii indicator without a port of its own).
    std::function<void(const QByteArray&)> sendToLine;
    // The line recorder of [Debug] RecordLine, for ports the drivers open; may be null.
    std::shared_ptr<LineRecorder> recorder;
};

// The indicator the settings ask for; nullptr for Protocol=classic, which the station builds
// on its own line as today. Settings from loadDeviceSettings() always make a driver.
std::unique_ptr<Indicator> makeIndicator(const IndicatorSettings& settings,
                                         const DeviceContext& context = {});
// Whether the indicator reads the station's line (its blocks go to Indicator::bytesIn()).
bool readsSharedLine(const IndicatorSettings& settings);

// The light controller the settings ask for; nullptr for Driver=classic.
std::unique_ptr<LightController> makeLightController(const LightsSettings& settings);

// The platform's position sensors the settings ask for; nullptr without any.
std::unique_ptr<PlatformInputs> makeInputs(const InputsSettings& settings);

// The drivers the settings chose, made.
struct ChosenDevices {
    std::unique_ptr<Indicator> indicator;    // null: the classic indicator on the line
    std::unique_ptr<LightController> lights; // null: the classic lights on the line
    std::unique_ptr<PlatformInputs> inputs;  // null: no position sensors
    bool indicatorReadsLine = true;          // its blocks come from the station's line
    // Why the settings were refused; the drivers are then the ones of no device at all
    // (NoIndicator, NoLights), never others than those asked for.
    QString refusal;
};
// Reads the devices' settings and makes their drivers.
ChosenDevices chooseDevices(const SettingLookup& lookup, const DeviceContext& context);

} // namespace kelvarin
