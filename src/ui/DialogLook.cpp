#include "ui/DialogLook.h"

#include <QFontDatabase>
#include <QScreen>
#include <QWidget>

namespace kelvarin {

QFont tahomaFont(int pixelSize) {
    static const bool haveTahoma =
        QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive);
    QFont font = haveTahoma ? QFont(QStringLiteral("Tahoma"))
                            : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    return font;
}

void centreOnScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace kelvarin
