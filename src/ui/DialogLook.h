#pragma once

#include <QFont>

class QWidget;

namespace kelvarin {

// The windows' font: Tahoma at the given pixel height where it is installed, else the
// system's sans-serif font at that height.
QFont tahomaFont(int pixelSize);

// Moves a top-level window so that its frame is centred on its screen.
void centreOnScreen(QWidget* window);

} // namespace kelvarin
