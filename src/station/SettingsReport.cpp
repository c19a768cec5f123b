/*
 * Turns a settings file into a list of warnings and errors, then words them for the operator log
 * and for the refusal of the HTTP server. Station::start() runs the check before it loads any
 * setting, and loading may append a warning of its own, so the report is logged only after that.
 * Errors left in the report make startHttp() refuse, while warnings are only shown.
 */
#include "station/SettingsReport.h"

#include "core/ConfigCheck.h"
#include "core/IniFile.h"
#include "devices/DeviceSettings.h"
#include "io/BindAddress.h"
#include "station/StationView.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace kelvarin {

namespace {

// A settings file that holds a secret and that users other than its owner may read (its
// group or everyone): the secret is theirs too. Empty when it is not so.
QString exposedSecretWarning(const IniFile& file) {
#ifdef Q_OS_UNIX
    const SettingLookup lookup = lookupIn(file);
    QStringList secrets;
    // A token of blanks alone counts as unset, but a password of blanks counts as a secret because
    // it is not trimmed.
    if (!lookup(u"Network", u"WriteToken").value_or(QString()).trimmed().isEmpty())
        secrets << QStringLiteral("[Network] WriteToken");
    if (!lookup(u"Mqtt", u"Password").value_or(QString()).isEmpty())
        secrets << QStringLiteral("[Mqtt] Password");
    struct stat info {};
    // A file whose mode cannot be read gives no warning, the same as a private one.
    if (secrets.isEmpty() || ::stat(QFile::encodeName(file.path()).constData(), &info) != 0 ||
        (info.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return {};
    // The mask drops the file type bits, so a regular file's 0100644 is shown as 0644.
    return QStringLiteral("the settings file %1 holds %2 and users other than its owner may read "
                          "it (mode %3): let only its owner read it (chmod 600)")
        .arg(file.path(), secrets.join(QStringLiteral(" and ")))
        .arg(uint(info.st_mode & 07777), 4, 8, QLatin1Char('0'));
#else
    Q_UNUSED(file);
    return {};
#endif
}

} // namespace

QList<SettingKey> stationSettingKeys() {
    return settingKeys() + deviceSettingKeys();
}

SettingsReport checkSettingsFile(const IniFile& file) {
    const IniContents contents = file.contents();
    const ConfigCheckResult result =
        checkConfig(contents, stationSettingKeys(), bindAddressProblem);
    SettingsReport report;
    if (contents.sections.empty())
        report.warnings << QStringLiteral("the file holds no section: every setting has its "
                                          "default");
    for (const ConfigFinding& f : result.warnings)
        report.warnings << describeFinding(f);
    // As a warning, this leaves the HTTP server free to start.
    if (const QString exposed = exposedSecretWarning(file); !exposed.isEmpty())
        report.warnings << exposed;
    for (const ConfigFinding& f : result.errors)
        report.errors << describeFinding(f);
    return report;
}

void logSettingsReport(StationView& view, const SettingsReport& report) {
    for (const QString& w : report.warnings)
        view.logLine(QStringLiteral("Настройки: ") + w, LogLine::Event);
    for (const QString& e : report.errors)
        view.logLine(QStringLiteral("Настройки, ошибка: ") + e, LogLine::Event);
}

QString httpRefusedText(const SettingsReport& report) {
    return QStringLiteral("The HTTP server is not started: the [Network] keys are ambiguous or "
                          "unusable: ") +
           report.errors.join(QStringLiteral("; "));
}

} // namespace kelvarin
