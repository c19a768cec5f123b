#include "station/SettingsReport.h"

#include "core/ConfigCheck.h"
#include "core/IniFile.h"
#include "io/BindAddress.h"
#include "station/StationView.h"

namespace kelvarin {

SettingsReport checkSettingsFile(const IniFile& file) {
    const IniContents contents = file.contents();
    const ConfigCheckResult result = checkConfig(contents, settingKeys(), bindAddressProblem);
    SettingsReport report;
    if (contents.sections.empty())
        report.warnings << QStringLiteral("the file holds no section: every setting has its "
                                          "default");
    for (const ConfigFinding& f : result.warnings)
        report.warnings << describeFinding(f);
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
