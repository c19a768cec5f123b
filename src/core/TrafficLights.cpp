/*
 * Holds four red or green lights and converts them to and from a four-character text and a bit
 * mask, from which the light controller's packet is built. Lights count from 1. The setters index
 * with at(), so a number outside 1 to 4 throws instead of writing elsewhere.
 */
#include "core/TrafficLights.h"

#include "core/LightStateText.h"

#include "protocol/Packet.h"
#include "protocol/WeightReply.h"

namespace kelvarin {

void TrafficLightState::setRed(int light) {
    TrafficLight& l = lights_.at(std::size_t(index(light)));
    l.RedOn = 1;
    l.GreenOn = 0;
}

void TrafficLightState::setGreen(int light) {
    TrafficLight& l = lights_.at(std::size_t(index(light)));
    l.RedOn = 0;
    l.GreenOn = 1;
}

void TrafficLightState::setAllRed() {
    for (int n = 1; n <= 4; ++n)
        setRed(n);
}

void TrafficLightState::toggle(int light) {
    // Read before setAllRed() overwrites the old colour.
    const bool wasGreen = lights_.at(std::size_t(index(light))).RedOn == 0;
    setAllRed();
    if (!wasGreen)
        setGreen(light);
}

QString TrafficLightState::toStateString() const {
    QString s;
    for (int n = 1; n <= 4; ++n)
        s.append(isRed(n) ? u'0' : u'1');
    return s;
}

bool TrafficLightState::setFromStateString(QStringView value) {
    if (value.isEmpty())
        value = u"0000";
    // The whole text is checked before the first light changes, so a refused value leaves no
    // half-applied state.
    if (!isLightStateText(value))
        return false;
    for (int n = 1; n <= 4; ++n) {
        if (value[n - 1] == u'0')
            setRed(n);
        else
            setGreen(n);
    }
    return true;
}

bool isLightStateText(QStringView text) {
    if (text.size() != 4)
        return false;
    for (const QChar c : text) {
        if (c != u'0' && c != u'1')
            return false;
    }
    return true;
}

int TrafficLightState::greenCount() const {
    int count = 0;
    for (int n = 1; n <= 4; ++n)
        count += isGreen(n) ? 1 : 0;
    return count;
}

int LightMask(const TrafficLightState& state) {
    int mask = 0;
    for (int n = 1; n <= 4; ++n) {
        // Lights 1 and 3 green give 1 | 4 = 5.
        if (state.light(n).GreenOn == 1)
            mask |= 1 << (n - 1);
    }
    return mask;
}

QByteArray lightStateCommand(int mask) {
    // A mask of 0 puts a zero character inside the data, so the view below gets its length
    // explicitly.
    const char16_t data[] = {0x01, char16_t(mask & 0xFF), 0x3F, 0x3F};
    return CreatePacket(LightCommandAddress, LightStateCommand, QStringView(data, 4));
}

} // namespace kelvarin
