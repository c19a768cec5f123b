#pragma once

#include "core/PlatformPosition.h"

#include <QObject>
#include <QString>
#include <optional>

namespace kelvarin {

// The platform's position sensors. Until the first answer, and from the first failed read
// until the next answer, the beams are not known (beams() is none): nothing is guessed.
class PlatformInputs : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString name() const = 0;
    // Reads the inputs from now on, again and again, until stop().
    virtual void start() = 0;
    virtual void stop() = 0;
    // The beams as last read; none while they are not known.
    virtual std::optional<BeamStates> beams() const = 0;
    // Why the beams are not known ("not read yet", the failure); empty while they are.
    virtual QString problem() const = 0;

Q_SIGNALS:
    // The beams changed, or became known or not known.
    void changed();
};

} // namespace kelvarin
