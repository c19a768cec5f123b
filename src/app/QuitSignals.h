#pragma once

#include <QObject>
#include <functional>

namespace kelvarin {

// Runs `onQuit` on the owner's thread's event loop when the process is asked to end
// (SIGTERM, SIGINT or SIGHUP on Unix), so that the program ends as it would when told to
// by its user: the station as on "Выход", the line simulator removing its link.
void installQuitHandler(QObject* owner, std::function<void()> onQuit);

} // namespace kelvarin
