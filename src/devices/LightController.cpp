/*
 * Maps the outcome of a light command to a short fixed text through one switch; a value outside
 * the listed outcomes falls through to a null string.
 */
#include "devices/LightController.h"

namespace kelvarin {

QString deliveryReason(Delivery delivery) {
    switch (delivery) {
    case Delivery::Sent:
        return QStringLiteral("Success");
    case Delivery::NotConnected:
        return QStringLiteral("Port not connected");
    case Delivery::LineLost:
        return QStringLiteral("Line lost");
    case Delivery::TimedOut:
        return QStringLiteral("Write timed out");
    case Delivery::Superseded:
        return QStringLiteral("Superseded");
    }
    return {};
}

} // namespace kelvarin
