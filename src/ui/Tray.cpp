/*
 * Puts the program's icon in the desktop's tray and turns clicks and menu choices into the two
 * callbacks the owner sets. The picture depends only on whether some light is green, and it is
 * drawn as a single lamp.
 */
#include "ui/Tray.h"

#include "core/TrafficLights.h"
#include "ui/LightPictures.h"

#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace kelvarin {

TrayPicture trayPictureOf(const TrafficLightState& state) {
    return state.greenCount() > 0 ? TrayPicture::SomeGreen : TrayPicture::AllRed;
}

QString trayToolTipOf(const QString& weightText) {
    return QStringLiteral("Вес: ") + weightText;
}

SystemTray::SystemTray()
    : menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
    QAction* show = menu_->addAction(QStringLiteral("Показать"));
    QAction* exit = menu_->addAction(QStringLiteral("Выход"));
    QObject::connect(show, &QAction::triggered, [this] {
        // The callbacks may still be unset, and calling an empty std::function throws.
        if (onShow)
            onShow();
    });
    QObject::connect(exit, &QAction::triggered, [this] {
        if (onExit)
            onExit();
    });
    QObject::connect(
        icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) &&
                onShow)
                onShow();
        });
    // The icon does not take ownership of the menu. As menu_ is declared before icon_, the icon is
    // destroyed first and never points to a deleted menu.
    icon_->setContextMenu(menu_.get());
    setPicture(TrayPicture::AllRed);
}

// Defined here because the unique_ptr members need the complete Qt types, which the header only
// declares.
SystemTray::~SystemTray() = default;

bool SystemTray::available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTray::show() {
    icon_->show();
}

void SystemTray::hide() {
    icon_->hide();
}

bool SystemTray::isVisible() const {
    return icon_->isVisible();
}

void SystemTray::setPicture(TrayPicture picture) {
    const LampColour colour =
        picture == TrayPicture::SomeGreen ? LampColour::Green : LampColour::Red;
    icon_->setIcon(QIcon(QPixmap::fromImage(drawLamp(colour, LampSide::Left))));
}

void SystemTray::setToolTip(const QString& text) {
    icon_->setToolTip(text);
}

} // namespace kelvarin
