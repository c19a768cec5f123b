#include "support/BoxRecorder.h"

namespace kelvarin::test {

BoxRecorder::BoxRecorder() {
    MessageBoxes::setHook({
        [this](MessageBoxes::Kind, const QString& text) { shown.append(text); },
        [this](const QString&) {
            ++confirmations;
            return answer;
        },
    });
}

BoxRecorder::~BoxRecorder() {
    MessageBoxes::clearHook();
}

} // namespace kelvarin::test
