/*
 * Answers typed reads of settings from a lookup and a table of descriptors. Flags and numbers are
 * parsed from the trimmed text or default, so both follow the same fallback, and each read first
 * passes through the descriptor check, which ends the program on an undescribed key.
 */
#include "core/SettingValues.h"

namespace kelvarin {

SettingValues::SettingValues(SettingLookup lookup, SettingTable table)
    : lookup_(std::move(lookup)), table_(std::move(table)) {}

const SettingKey& SettingValues::key(QStringView section, QStringView key) const {
    const SettingKey* found = findSettingKey(table_, section, key);
    Q_ASSERT_X(found, "SettingValues", "a key read is a key described");
    if (!found)
        qFatal("a settings key read without its descriptor");
    return *found;
}

std::optional<QString> SettingValues::written(QStringView section, QStringView key) const {
    this->key(section, key);
    return lookup_(section, key);
}

QString SettingValues::text(QStringView section, QStringView key) const {
    const SettingKey& k = this->key(section, key);
    const std::optional<QString> value = lookup_(section, key);
    // A key present but blank gives an empty text, not the default.
    return value ? value->trimmed() : k.defaultValue.toString();
}

std::optional<int> SettingValues::number(QStringView section, QStringView key) const {
    const SettingKey& k = this->key(section, key);
    bool ok = false;
    const int n = text(section, key).toInt(&ok);
    // Both ends count: with 1 … 65535, `65535` is returned and `0` gives nothing.
    if (!ok || (k.hasRange() && (n < k.min || n > k.max)))
        return std::nullopt;
    return n;
}

std::optional<bool> SettingValues::flag(QStringView section, QStringView key) const {
    const QString value = text(section, key);
    if (value == u"1")
        return true;
    if (value == u"0")
        return false;
    return std::nullopt;
}

} // namespace kelvarin
