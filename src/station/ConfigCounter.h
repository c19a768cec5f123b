#pragma once

#include "journal/JournalRecord.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace kelvarin {

class IniFile;
struct SettingKey;

// The settings that shape a weighing or the lights, as the configuration counter compares
// them: "[Section] Key" → the value in force (the file's, or the default), for every key the
// station reads but the window's own ([System]). A secret's value, and the contents of a file
// that holds a key ("[Journal] KeyFile contents"), are kept only as a keyed digest: never in
// clear, never a plain hash a short token could be guessed back from.
using ConfigValues = QMap<QString, QString>;

struct ConfigSources {
    // The keyed digest of a secret text (hex); empty when no key can make one.
    std::function<QByteArray(const QByteArray& text)> digest;
    // The contents of the file a key-file setting names; empty when none can be read.
    std::function<QByteArray(const SettingKey& key, const QString& value)> fileContents;
};
ConfigValues configValues(const IniFile& file, const ConfigSources& sources);

// One key whose value differs; a secret's values are not told.
struct ConfigChange {
    QString key;
    QString oldValue;
    QString newValue;
    bool secret = false;
};
QList<ConfigChange> configChanges(const ConfigValues& before, const ConfigValues& after);

// What the journal in `dir` tells of the settings: those in force at the last start or change
// (none before any start told them) and the count of changes so far, from its end backwards.
struct ConfigHistory {
    std::optional<ConfigValues> settings;
    qint64 changes = 0;
};
ConfigHistory configHistory(const QString& dir);

// The facts a start record carries: the settings in force, and the count of changes.
void noteConfig(JournalFacts& facts, const ConfigValues& values, qint64 changes);
// The record `config`/`change`: the keys changed with their old and new values (a secret's as
// "changed"), the count after it, and the settings now in force. `source`: "start" or
// "settings dialog".
JournalRecord configChangeRecord(const QList<ConfigChange>& changes, const ConfigValues& now,
                                 qint64 count, const QString& source);

} // namespace kelvarin
