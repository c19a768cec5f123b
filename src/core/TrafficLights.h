#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>

namespace kelvarin {

// One light: exactly one of the two flags is 1.
struct TrafficLight {
    std::uint8_t RedOn = 1;
    std::uint8_t GreenOn = 0;

    bool operator==(const TrafficLight&) const = default;
};

// The four lights, numbered 1 to 4. Writers set both flags of a light together.
class TrafficLightState {
public:
    void setRed(int light);
    void setGreen(int light);
    void setAllRed();
    bool isRed(int light) const { return lights_[index(light)].RedOn == 1; }
    bool isGreen(int light) const { return lights_[index(light)].GreenOn == 1; }
    const TrafficLight& light(int light) const { return lights_[index(light)]; }

    // An arrow button: a green light turns all four red; a red one gets the way alone.
    void toggle(int light);

    // "0" for a red light, "1" otherwise, lights 1 to 4.
    QString toStateString() const;
    // Exactly four characters, each "0" (red) or "1" (green), lights 1 to 4; the empty
    // value means "0000". Any other value changes nothing and gives false: outside input
    // never turns a light green by accident.
    bool setFromStateString(QStringView value);
    int greenCount() const;

    bool operator==(const TrafficLightState&) const = default;

private:
    static int index(int light) { return light - 1; }
    std::array<TrafficLight, 4> lights_{};
};

// Bit n-1 set for each light n that is green.
int LightMask(const TrafficLightState& state);

// The state command to the light controller: data 01, mask, 3F, 3F.
QByteArray lightStateCommand(int mask);

} // namespace kelvarin
