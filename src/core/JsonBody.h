#pragma once

#include <QByteArray>
#include <QString>

namespace kelvarin {

// The body of PUT /api/lights: a JSON object whose "state" is a string. Strict: anything
// else (no object, a name given twice in any object, no "state", a state that is not four
// characters of 0 and 1) is an error with a short reason; other members are ignored.
struct LightsBody {
    QString state; // four characters of "0"/"1" when `error` is empty
    QString error;
};
LightsBody parseLightsBody(const QByteArray& body);

} // namespace kelvarin
