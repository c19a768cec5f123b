#pragma once

#include <QString>
#include <functional>
#include <memory>

class QSystemTrayIcon;
class QMenu;

namespace kelvarin {

class TrafficLightState;

// What the tray icon's picture shows.
enum class TrayPicture { AllRed, SomeGreen };
TrayPicture trayPictureOf(const TrafficLightState& state);
// The icon's tooltip for the weight text the window shows.
QString trayToolTipOf(const QString& weightText);

// The tray icon as the main window uses it. The desktop's tray is SystemTray; tests use a
// fake, as the offscreen platform has no tray.
class Tray {
public:
    virtual ~Tray() = default;
    // Whether the desktop has a tray to show the icon in.
    virtual bool available() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    virtual void setPicture(TrayPicture picture) = 0;
    virtual void setToolTip(const QString& text) = 0;

    // The icon's menu: "Показать" (also a click on the icon) and "Выход".
    std::function<void()> onShow;
    std::function<void()> onExit;
};

// The desktop's tray icon.
class SystemTray : public Tray {
public:
    SystemTray();
    ~SystemTray() override;

    bool available() const override;
    void show() override;
    void hide() override;
    bool isVisible() const override;
    void setPicture(TrayPicture picture) override;
    void setToolTip(const QString& text) override;

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

} // namespace kelvarin
