#pragma once

#include <QObject>
#include <functional>

namespace kelvarin {

// Runs `onQuit` on the owning thread's event loop when the process is asked to end
// (SIGTERM, SIGINT or SIGHUP on Unix), so that the station shuts down as on "Выход".
void installQuitHandler(QObject* owner, std::function<void()> onQuit);

} // namespace kelvarin
