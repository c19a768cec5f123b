/*
 * Keeps what a station view is told in plain lists that a test reads afterwards. log and logKinds
 * run in parallel, so logLine() and clearLog() change both together.
 */
#include "support/RecordingView.h"

#include "core/StationError.h"

namespace kelvarin::test {

QStringList RecordingView::messageTexts() const {
    QStringList texts;
    for (const auto& message : messages)
        texts << message.second;
    return texts;
}

void RecordingView::clearLog() {
    log.clear();
    logKinds.clear();
}

void RecordingView::logLine(const QString& text, LogLine kind) {
    log << text;
    logKinds << kind;
}

void RecordingView::showLights(const TrafficLightState& state) {
    // Throws before recording, so lightsShown holds only states that were shown without an error.
    if (!pictureError.isEmpty())
        throw StationError(pictureError);
    lightsShown << state;
}

// As the window does: the request's lines take the place of the operator log.
void RecordingView::showRequestParameters(const QStringList& lines) {
    // Kept apart from the log, so the request's lines outlast a later clearLog().
    requestParameters = lines;
    clearLog();
    for (const QString& line : lines)
        logLine(line, LogLine::Event);
}

void RecordingView::showMessage(MessageKind kind, const QString& text) {
    messages.append({kind, text});
}

} // namespace kelvarin::test
