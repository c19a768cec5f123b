#include "ui/DialogLook.h"

#include <QFontDatabase>
#include <QScreen>
#include <QWidget>

namespace kelvarin {

QFont tahomaFont(int pixelSize) {
    // Where Tahoma is missing, a font of about its width keeps the controls' texts inside
    // the boxes they were laid out for; the system's font is the last resort.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* candidate :
             {"Tahoma", "Liberation Sans", "Arial", "DejaVu Sans Condensed"}) {
            const QString name = QString::fromLatin1(candidate);
            if (installed.contains(name, Qt::CaseInsensitive))
                return name;
        }
        return QString();
    }();
    QFont font =
        family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(family);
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
