#pragma once

#include <QFont>

class QWidget;

namespace kelvarin {

// The windows' font at the given pixel height: Tahoma where it is installed, else a
// font of about its width, else the system's sans-serif font.
QFont tahomaFont(int pixelSize);

// Moves a top-level window so that its frame is centred on its screen.
void centreOnScreen(QWidget* window);

} // namespace kelvarin
