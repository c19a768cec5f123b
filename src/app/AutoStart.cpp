/*
 * Turns a program and its arguments into the platform's login-start record and writes, checks or
 * deletes that record. A preprocessor switch picks the registry or the desktop file form of three
 * methods, while the constructor and the desktop text builder are compiled everywhere. The only
 * state held is the command given at construction, which is quoted just when a record is written.
 */
#include "app/AutoStart.h"

#include "app/AppPlaces.h"
#include "core/StationError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace kelvarin {

namespace {

const QString EntryName = QStringLiteral("Kelvarin");

// One argument of a desktop entry's Exec key: quoted, with the characters that stay special
// inside quotes escaped, then "%" doubled (field codes) and the backslashes doubled once more
// for the string value itself.
QString execArgument(const QString& arg) {
    QString quoted;
    for (const QChar c : arg) {
        // The argument a$b becomes a\$b here; a lone backslash becomes two, and four once the last
        // replacement has run.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    quoted.replace(u'%', QStringLiteral("%%"));
    // Must follow the escaping loop, since the backslashes added there need doubling too: "a\$b"
    // ends as "a\\$b".
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return quoted;
}

#ifdef Q_OS_WIN
QSettings runKey() {
    return QSettings(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
        QSettings::NativeFormat);
}

QString windowsCommandLine(const QStringList& command) {
    QStringList quoted;
    for (const QString& arg : command)
        quoted << u'"' + QDir::toNativeSeparators(arg) + u'"';
    return quoted.join(u' ');
}
#endif

} // namespace

AutoStartEntry::AutoStartEntry(QStringList command) : command_(std::move(command)) {}

QByteArray AutoStartEntry::desktopEntryText(const QStringList& command) {
    QStringList exec;
    for (const QString& arg : command)
        exec << execArgument(arg);
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kelvarin\n"
                          "Comment=Управление светофорами\n"
                          "Exec=%1\n"
                          "Icon=kelvarin\n"
                          "Terminal=false\n")
        .arg(exec.join(u' '))
        .toUtf8();
}

#ifdef Q_OS_WIN

QString AutoStartEntry::place() const {
    return QStringLiteral(
               "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\") +
           EntryName;
}

bool AutoStartEntry::exists() const {
    return runKey().contains(EntryName);
}

void AutoStartEntry::set(bool on) {
    QSettings key = runKey();
    if (on)
        key.setValue(EntryName, windowsCommandLine(command_));
    else
        key.remove(EntryName);
    // QSettings may hold a change back, so it is forced out before status() is read; otherwise a
    // failed write could pass unnoticed.
    key.sync();
    if (key.status() != QSettings::NoError)
        throw StationError(QStringLiteral("Unable to write to ") + place());
}

#else

QString AutoStartEntry::place() const {
    return userConfigDir() + QStringLiteral("/autostart/kelvarin.desktop");
}

// Looks for the file alone, so an entry that starts some other command counts as present.
bool AutoStartEntry::exists() const {
    return QFileInfo::exists(place());
}

void AutoStartEntry::set(bool on) {
    const QString path = place();
    const StationError failed(QStringLiteral("Unable to write to ") + path);
    // Removing an entry that is not there counts as success.
    if (!on) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw failed;
        return;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw failed;
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed open
    // or write leaves an earlier entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(desktopEntryText(command_)) < 0 ||
        !file.commit())
        throw failed;
}

#endif

} // namespace kelvarin
