#pragma once

#include "core/IniFile.h"
#include "core/Settings.h"

#include <QList>
#include <QString>
#include <functional>

namespace kelvarin {

// One thing found in the settings file: the line it is about (0: the file as a whole) and
// what is wrong there. A text never quotes a value or a line: either may hold a secret.
struct ConfigFinding {
    int line = 0;
    QString text;

    bool operator==(const ConfigFinding&) const = default;
};

struct ConfigCheckResult {
    // The program runs; the operator is told (log, standard error, a box at start).
    QList<ConfigFinding> warnings;
    // A protection setting is ambiguous or unusable: the HTTP server must not start.
    QList<ConfigFinding> errors;
};

// Why the program cannot listen on `address` (the [Network] Bind value, not empty), or
// empty when it can. The caller passes the check: the core knows no network interfaces.
using BindAddressCheck = std::function<QString(const QString& address)>;

// Looks at everything in the file against the keys the program knows (`known`: every
// descriptor of every part that reads the file).
// Warnings: a known section or key written twice, a section the program does not read, a
// line in a known section that is not Key=Value, an unknown key in a known section, a key
// before any section. Errors: [Network] WriteToken, AllowWrite or Bind written twice with
// different values or in a repeated [Network] section, or a Bind the check refuses; in
// [Network], a line that is not Key=Value or a key the program does not read (a protection
// key misspelt: `Bind:127.0.0.1`, `Write_Token=…`); WriteToken, AllowWrite or Bind outside
// [Network]. Pure.
ConfigCheckResult checkConfig(const IniContents& contents, const QList<SettingKey>& known,
                              const BindAddressCheck& bindProblem);

// "line 7: ..." (or the text alone for the whole file).
QString describeFinding(const ConfigFinding& finding);

} // namespace kelvarin
