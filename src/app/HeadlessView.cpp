/*
 * Writes the station's view calls as timestamped text lines, operator log and request parameters
 * to one stream, messages and settings reports to the other. All of them go through one helper, so
 * their form and flushing are the same.
 */
#include "app/HeadlessView.h"

#include <QDateTime>
#include <cstdio>

namespace kelvarin {

namespace {

void writeLine(std::FILE* stream, const QString& text) {
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + text +
         QLatin1Char('\n'))
            .toUtf8();
    // The whole line is built first and written in one call, then flushed, since output to a pipe
    // or file is otherwise buffered and would show up late.
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stream);
    std::fflush(stream);
}

} // namespace

HeadlessView::HeadlessView(std::function<bool()> debugMode) : debugMode_(std::move(debugMode)) {}

void HeadlessView::logLine(const QString& text, LogLine kind) {
    // The callback is asked only for poll lines, so a change of debug mode takes effect at the
    // next one.
    if (kind == LogLine::Poll && !debugMode_())
        return;
    writeLine(stdout, text);
}

void HeadlessView::showRequestParameters(const QStringList& lines) {
    writeLine(stdout, QStringLiteral("HTTP request: ") + lines.join(QLatin1String(" | ")));
}

void HeadlessView::showMessage(MessageKind kind, const QString& text) {
    writeLine(stderr,
              (kind == MessageKind::Error ? QStringLiteral("error: ") : QStringLiteral("note: ")) +
                  text);
}

void HeadlessView::showSettingsReport(const QStringList& warnings, const QStringList& errors) {
    for (const QString& w : warnings)
        writeLine(stderr, QStringLiteral("settings: ") + w);
    for (const QString& e : errors)
        writeLine(stderr, QStringLiteral("settings error: ") + e);
}

} // namespace kelvarin
