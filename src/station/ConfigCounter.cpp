/*
 * Compares the settings in force with those the journal last told, and puts a change into a
 * record. configValues() reduces the settings file to a map of what differs from the defaults,
 * configHistory() finds the last such map and count in the journal, configChanges() lists the
 * differences, and configChangeRecord() or noteConfig() writes the new map and count for the next
 * run to find. The maps are understood only together with trackedNames(), which supplies the
 * default of an absent name.
 */
#include "station/ConfigCounter.h"

#include "core/IniFile.h"
#include "core/Settings.h"
#include "journal/JournalFiles.h"
#include "station/SettingsReport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace kelvarin {

namespace {

const QString SettingsFact = QStringLiteral("settings");
const QString CountFact = QStringLiteral("configChanges");
const QString ChangesFact = QStringLiteral("changes");
const QString Changed = QStringLiteral("changed");
const QString ContentsSuffix = QStringLiteral(" contents");

// The window's own settings: they shape neither a weighing nor the lights.
bool windowOnly(const SettingKey& key) {
    return key.section == u"System";
}

// Gives "[Journal] KeyFile" for the key KeyFile in section Journal. The journal keeps these names,
// so another form would make old and new maps disagree.
QString nameOf(const SettingKey& key) {
    return u'[' + key.section.toString() + QStringLiteral("] ") + key.key.toString();
}

struct Tracked {
    QString defaultValue;
    bool secret = false;
};

// Every name compared, with its default and whether it is a secret.
const QMap<QString, Tracked>& trackedNames() {
    static const QMap<QString, Tracked> names = [] {
        QMap<QString, Tracked> out;
        for (const SettingKey& key : stationSettingKeys()) {
            if (windowOnly(key))
                continue;
            out.insert(nameOf(key),
                       {key.defaultValue.toString(), key.secret == SettingSecret::Value});
            // A key-file setting is tracked twice, the path in clear and the contents as a secret,
            // so a new key in the same file is seen too.
            if (key.secret == SettingSecret::FileContents)
                out.insert(nameOf(key) + ContentsSuffix, {QString(), true});
        }
        return out;
    }();
    return names;
}

// A digest names the key it was made for, so that two secrets with one value differ.
QString secretDigest(const ConfigSources& sources, const QString& name, const QByteArray& text) {
    // An empty secret stays empty, so it equals its default and is not kept.
    if (text.isEmpty())
        return {};
    const QByteArray digest =
        sources.digest ? sources.digest(name.toUtf8() + '\n' + text) : QByteArray();
    // Without a digest a fixed text takes its place, so a secret being set or removed still shows,
    // and the value itself stays out of the map.
    return digest.isEmpty() ? QStringLiteral("no key") : QString::fromLatin1(digest);
}

QString valueOrDefault(const ConfigValues& values, const QString& name, const Tracked& t) {
    return values.value(name, t.defaultValue);
}

} // namespace

ConfigValues configValues(const IniFile& file, const ConfigSources& sources) {
    ConfigValues values;
    const auto keep = [&values](const QString& name, const QString& value, const QString& def) {
        // A setting written out with its default value and one left out of the file give the same
        // map.
        if (value != def)
            values.insert(name, value);
    };
    for (const SettingKey& key : stationSettingKeys()) {
        if (windowOnly(key))
            continue;
        const QString name = nameOf(key);
        const QString def = key.defaultValue.toString();
        // Trimmed, so blanks around a value make no change.
        const QString value = file.readString(key.section, key.key, def).trimmed();
        if (key.secret == SettingSecret::Value) {
            keep(name, secretDigest(sources, name, value.toUtf8()), QString());
            continue;
        }
        keep(name, value, def);
        if (key.secret == SettingSecret::FileContents && sources.fileContents) {
            const QString contents = name + ContentsSuffix;
            keep(contents, secretDigest(sources, contents, sources.fileContents(key, value)),
                 QString());
        }
    }
    return values;
}

QList<ConfigChange> configChanges(const ConfigValues& before, const ConfigValues& after) {
    QList<ConfigChange> changes;
    // Walks the known names, not the maps: a name in an old journal that is no longer tracked
    // makes no change, and the result comes in the order of the names.
    for (auto it = trackedNames().begin(); it != trackedNames().end(); ++it) {
        const QString old = valueOrDefault(before, it.key(), it.value());
        const QString now = valueOrDefault(after, it.key(), it.value());
        if (old == now)
            continue;
        // The two digests differ, but neither is passed on.
        if (it.value().secret)
            changes.append({it.key(), Changed, Changed, true});
        else
            changes.append({it.key(), old, now, false});
    }
    return changes;
}

namespace {

QString valuesText(const ConfigValues& values) {
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<ConfigValues> valuesOf(const QString& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    ConfigValues values;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        values.insert(it.key(), it.value().toString());
    return values;
}

bool tellsSettings(const JournalRecord& r) {
    return r.kind == JournalKind::Config || (r.kind == JournalKind::Program && r.event == u"start");
}

} // namespace

ConfigHistory configHistory(const QString& dir) {
    ConfigHistory history;
    const QStringList files = journalFiles(dir);
    // The search goes from the last file and line backwards and stops at the first record that
    // fits; this counts on journalFiles() listing the oldest file first.
    for (qsizetype f = files.size() - 1; f >= 0; --f) {
        QFile file(QDir(dir).filePath(files[f]));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArrayList lines = splitJournalLines(file.readAll()).lines;
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const ParsedJournalLine parsed = parseJournalLine(lines[i]);
            if (parsed.status == JournalLineStatus::Incomplete ||
                parsed.status == JournalLineStatus::Malformed || !tellsSettings(parsed.record))
                continue;
            const JournalFacts& facts = parsed.record.facts;
            // Each default has another type than the fact should have, so a missing fact fails
            // get_if below just as one of the wrong type does.
            const JournalFact settings = facts.value(SettingsFact, qint64(0));
            const JournalFact changes = facts.value(CountFact, QString());
            const QString* text = std::get_if<QString>(&settings);
            const qint64* count = std::get_if<qint64>(&changes);
            if (!text || !count)
                continue; // a start from before the counter: look further back
            // Text that does not parse as a JSON object leaves the settings unset, while the count
            // is still taken over.
            history.settings = valuesOf(*text);
            history.changes = *count;
            return history;
        }
    }
    return history;
}

// Both facts go in together, since configHistory() passes over a record that lacks either.
void noteConfig(JournalFacts& facts, const ConfigValues& values, qint64 changes) {
    facts.insert(SettingsFact, valuesText(values));
    facts.insert(CountFact, changes);
}

JournalRecord configChangeRecord(const QList<ConfigChange>& changes, const ConfigValues& now,
                                 qint64 count, const QString& source) {
    JournalRecord record;
    record.kind = JournalKind::Config;
    record.event = QStringLiteral("change");
    record.source = source;
    QJsonArray list;
    QStringList told;
    for (const ConfigChange& c : changes) {
        QJsonObject entry{{QStringLiteral("key"), c.key}};
        if (c.secret) {
            // A secret gets no "old" entry, and its detail reads for example "[Journal] KeyFile
            // contents: changed".
            entry.insert(QStringLiteral("new"), Changed);
            told << c.key + QStringLiteral(": ") + Changed;
        } else {
            entry.insert(QStringLiteral("old"), c.oldValue);
            entry.insert(QStringLiteral("new"), c.newValue);
            told << c.key + QStringLiteral(": ") + c.oldValue + QStringLiteral(" → ") + c.newValue;
        }
        list.append(entry);
    }
    record.detail = told.join(QStringLiteral("; "));
    record.facts.insert(ChangesFact,
                        QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    // A change record carries the full map as well, so that the next search can stop at it without
    // reading back to a start.
    noteConfig(record.facts, now, count);
    return record;
}

} // namespace kelvarin
