/*
 * Turns one station snapshot into the status bar's text: empty without inputs, a loss notice
 * without beam readings, otherwise both beams and, when known, the position.
 */
#include "ui/PlatformPanel.h"

namespace kelvarin {

QString platformPanelText(const StationSnapshot& s, StationSnapshot::Clock::time_point now) {
    if (!s.inputsPresent)
        return {};
    if (!s.beams)
        return QStringLiteral("Датчики потеряны");
    const auto beam = [](bool interrupted) {
        return interrupted ? QStringLiteral("перекрыто") : QStringLiteral("свободно");
    };
    QString text = QStringLiteral("Въезд: ") + beam(s.beams->entry) + QStringLiteral(" · Выезд: ") +
                   beam(s.beams->exit);
    // Tests whether there is a verdict, not its value: a known false still adds "не верно".
    if (const std::optional<bool> positioned = s.positioned(now))
        text += QStringLiteral(" · Положение: ") +
                (*positioned ? QStringLiteral("верно") : QStringLiteral("не верно"));
    return text;
}

} // namespace kelvarin
