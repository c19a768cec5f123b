#pragma once

#include "ui/SystemStart.h"

#include <QString>
#include <QStringList>

namespace kelvarin {

// Whether the program starts when the user logs in ("Загружать при старте системы"): on
// Linux a desktop autostart entry, kelvarin.desktop in the autostart folder of the user's
// config folder ($XDG_CONFIG_HOME or ~/.config); on Windows the value "Kelvarin" under the
// user's Run key. The place is looked up at each call.
class AutoStartEntry final : public SystemStart {
public:
    // `command`: the program and its arguments as they are to be started.
    explicit AutoStartEntry(QStringList command = {});

    const QStringList& command() const { return command_; }

    bool exists() const override;
    // Creates (or rewrites) the entry, or removes it. Throws StationError ("Unable to write
    // to <place>") when that fails; the entry is then as it was.
    void set(bool on) override;
    // The entry's file, or the registry value's name on Windows.
    QString place() const;

    // The desktop entry's text for a command.
    static QByteArray desktopEntryText(const QStringList& command);

private:
    QStringList command_;
};

} // namespace kelvarin
