/*
 * Makes the drivers that the device settings ask for. chooseDevices() loads the settings once and
 * hands each section to its make function; a null driver tells the caller to use the classic
 * device on the shared line or, for the inputs, that there are no sensors. When loading fails, the
 * make functions are not called and the refusal text travels with NoIndicator and NoLights.
 */
#include "devices/DeviceFactory.h"

#include "devices/AsciiIndicator.h"
#include "devices/ModbusCoilLights.h"
#include "devices/ModbusIndicator.h"
#include "devices/ModbusInputs.h"
#include "devices/NoDevices.h"

namespace kelvarin {

std::unique_ptr<Indicator> makeIndicator(const IndicatorSettings& settings,
                                         const DeviceContext& context) {
    switch (settings.protocol) {
    case IndicatorSettings::Protocol::Classic:
        return nullptr;
    case IndicatorSettings::Protocol::Modbus:
        return std::make_unique<ModbusIndicator>(settings);
    case IndicatorSettings::Protocol::Ascii:
        // Ascii goes on below; it is the one protocol here whose driver takes anything from the
        // context.
        break;
    }
    auto format = AsciiFormat::parse(settings.format);
    if (std::holds_alternative<QString>(format))
        return nullptr; // loadDeviceSettings() refused it already
    AsciiIndicatorOptions options(std::get<AsciiFormat>(format));
    options.poll = settings.poll;
    options.pollMs = settings.pollMs;
    // Without a port the driver sends its polls through sendToLine instead.
    options.port = settings.link.port;
    options.sendToLine = context.sendToLine;
    options.recorder = context.recorder;
    return std::make_unique<AsciiIndicator>(std::move(options));
}

bool readsSharedLine(const IndicatorSettings& settings) {
    return settings.protocol != IndicatorSettings::Protocol::Modbus && !settings.link.isOwnPort();
}

std::unique_ptr<LightController> makeLightController(const LightsSettings& settings) {
    if (settings.driver == LightsSettings::Driver::Classic)
        return nullptr;
    return std::make_unique<ModbusCoilLights>(settings);
}

std::unique_ptr<PlatformInputs> makeInputs(const InputsSettings& settings) {
    if (!settings.present)
        return nullptr;
    return std::make_unique<ModbusInputs>(settings);
}

ChosenDevices chooseDevices(const SettingLookup& lookup, const DeviceContext& context) {
    auto loaded = loadDeviceSettings(lookup);
    ChosenDevices chosen;
    if (auto* refusal = std::get_if<QString>(&loaded)) {
        chosen.indicator = std::make_unique<NoIndicator>();
        chosen.lights = std::make_unique<NoLights>();
        // Cleared by hand because the default is true; inputs simply stays null.
        chosen.indicatorReadsLine = false;
        chosen.refusal = *refusal;
        return chosen;
    }
    // Refers into loaded, which has to live until the drivers are made.
    const DeviceSettings& settings = std::get<DeviceSettings>(loaded);
    chosen.indicator = makeIndicator(settings.indicator, context);
    chosen.lights = makeLightController(settings.lights);
    chosen.inputs = makeInputs(settings.inputs);
    chosen.indicatorReadsLine = readsSharedLine(settings.indicator);
    return chosen;
}

} // namespace kelvarin
