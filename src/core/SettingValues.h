#pragma once

#include "core/IniFile.h"
#include "core/Settings.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace kelvarin {

// The one reader of keys that the core keeps in no field: a value as the file has it, or
// the descriptor's default when the key is absent, and numbers within the descriptor's
// range. Each part decides what an unusable value means for it (refused, or the default).
// Every key asked for must be in the table: a key read is a key described.
class SettingValues {
public:
    SettingValues(SettingLookup lookup, SettingTable table);

    // The descriptor of a key the table holds.
    const SettingKey& key(QStringView section, QStringView key) const;
    // The value as written; nothing when the key is absent.
    std::optional<QString> written(QStringView section, QStringView key) const;
    // The value with blanks around it dropped, or the default when the key is absent.
    QString text(QStringView section, QStringView key) const;
    // A whole number within the key's range (when it has one), from the value or the default;
    // nothing when the value is no such number.
    std::optional<int> number(QStringView section, QStringView key) const;
    // 1 or 0, from the value or the default; nothing for any other value.
    std::optional<bool> flag(QStringView section, QStringView key) const;

private:
    SettingLookup lookup_;
    SettingTable table_;
};

} // namespace kelvarin
