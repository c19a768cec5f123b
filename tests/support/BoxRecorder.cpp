/*
 * Diverts message boxes into this object through a hook that captures its address, so the
 * destructor must clear it again.
 */
#include "support/BoxRecorder.h"

namespace kelvarin::test {

BoxRecorder::BoxRecorder() {
    MessageBoxes::setTestHook({
        [this](MessageBoxes::Kind, const QString& text) { shown.append(text); },
        [this](const QString&) {
            ++confirmations;
            return answer;
        },
    });
}

BoxRecorder::~BoxRecorder() {
    MessageBoxes::clearTestHook();
}

} // namespace kelvarin::test
