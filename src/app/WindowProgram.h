#pragma once

#include <QString>

namespace kelvarin {

// The window lives in an executable of its own, so that the station without a window never
// loads the window libraries: `kelvarin` replaces itself with `kelvarin-window` (same process,
// same arguments) unless it runs headless. In the build folder, or a folder copied from it,
// the two lie side by side; installed, kelvarin is in bin and the window in
// libexec/kelvarin, where a user does not call it.

// The window's executable for kelvarin in `programDir`.
QString windowProgramFor(const QString& programDir);

// The kelvarin that starts the window in `windowDir`: the one the autostart entry names and
// whose folder decides where settings and pictures are.
QString stationProgramFor(const QString& windowDir);

// Replaces this process with the window's executable for the running kelvarin, passing
// `argv` on. Returns only when that fails, with the reason: one line that says how to get the
// window when its executable is not there.
QString replaceWithWindow(char* argv[]);

} // namespace kelvarin
