#include "core/ConfigCheck.h"

#include "core/Ascii.h"

#include <QRegularExpression>

#include <map>
#include <optional>

namespace kelvarin {

namespace {

const QString Network = QStringLiteral("Network");

bool isProtectionKey(QStringView key) {
    return asciiEqualsNoCase(key, u"WriteToken") || asciiEqualsNoCase(key, u"AllowWrite") ||
           asciiEqualsNoCase(key, u"Bind");
}

// A name is shown as it is only when it looks like a key; anything else may be a pasted
// secret.
QString shownName(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.\\-]{1,40}$"));
    return plain.match(name).hasMatch() ? name : QStringLiteral("(a name not shown)");
}

// An address (Bind's value) is no secret, but it is shown only when it looks like one.
QString shownAddress(const QString& value) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.:%\\-\\[\\]]{1,64}$"));
    return plain.match(value).hasMatch() ? value : QStringLiteral("(a value not shown)");
}

// The spelling the program's table uses for a section or key given in any letter case.
std::optional<QString> knownSection(const QList<SettingKey>& known, const QString& name) {
    for (const SettingKey& k : known) {
        if (asciiEqualsNoCase(k.section, name))
            return k.section.toString();
    }
    return std::nullopt;
}

std::optional<QString> knownKey(const QList<SettingKey>& known, QStringView section,
                                const QString& key) {
    for (const SettingKey& k : known) {
        if (asciiEqualsNoCase(k.section, section) && asciiEqualsNoCase(k.key, key))
            return k.key.toString();
    }
    return std::nullopt;
}

// One key of a known section as first seen there.
struct FirstSeen {
    int line = 0;
    QString value;
};

} // namespace

ConfigCheckResult checkConfig(const IniContents& contents, const QList<SettingKey>& known,
                              const BindAddressCheck& bindProblem) {
    ConfigCheckResult result;
    const auto warn = [&result](int line, const QString& text) {
        result.warnings.append({line, text});
    };
    const auto fail = [&result](int line, const QString& text) {
        result.errors.append({line, text});
    };

    // Each section occurrence: its name as the table spells it (empty: unknown) and the
    // line of the first occurrence of that name.
    struct Occurrence {
        QString name;
        bool first = true;
    };
    std::vector<Occurrence> occurrences;
    std::map<QString, int> firstHeader; // by the table's spelling
    for (const IniSection& section : contents.sections) {
        const std::optional<QString> name = knownSection(known, section.name);
        if (!name) {
            warn(section.line, QStringLiteral("section [%1] is not one the program reads; "
                                              "its keys are ignored")
                                   .arg(shownName(section.name)));
            occurrences.push_back({QString(), false});
            continue;
        }
        const auto [at, inserted] = firstHeader.emplace(*name, section.line);
        if (!inserted) {
            warn(section.line, QStringLiteral("section [%1] is written again (first at line %2); "
                                              "the program reads only the first, so the keys "
                                              "here are ignored")
                                   .arg(*name)
                                   .arg(at->second));
        }
        occurrences.push_back({*name, inserted});
    }

    // Keys of every known section, over all its occurrences: the first sighting of each.
    std::map<std::pair<QString, QString>, FirstSeen> firstKeys;
    std::map<QString, FirstSeen> effective; // the protection keys the program reads
    std::map<QString, bool> ambiguous;
    for (const IniLine& line : contents.lines) {
        const Occurrence* in = line.section < 0 ? nullptr : &occurrences[std::size_t(line.section)];
        const bool inNetwork = in && in->name == Network;
        // A protection key anywhere but [Network] was meant for it: the server would run
        // without it.
        if (line.kind == IniLine::Kind::KeyValue && !inNetwork && isProtectionKey(line.name)) {
            fail(line.number, QStringLiteral("%1 is a [Network] key, but it is not under "
                                             "[Network]: the protection it sets is not read")
                                  .arg(shownName(line.name)));
            continue;
        }
        if (!in) {
            if (line.kind == IniLine::Kind::KeyValue || line.kind == IniLine::Kind::Other)
                warn(line.number,
                     QStringLiteral("this line lies before any section and is not read"));
            continue;
        }
        if (in->name.isEmpty())
            continue; // an unknown section, told once
        // In [Network] a line the program cannot read may be a protection key misspelt
        // (Bind:…, Write_Token=…): an error, so that the server never runs without it.
        const auto tell = [&](const QString& what, const QString& warning) {
            if (inNetwork)
                fail(line.number, what + QStringLiteral(": a protection key written so would be "
                                                        "passed over"));
            else
                warn(line.number, what + warning);
        };
        if (line.kind == IniLine::Kind::Other) {
            tell(QStringLiteral("this line in [%1] is not Key=Value").arg(in->name),
                 QStringLiteral(" and is ignored"));
            continue;
        }
        if (line.kind != IniLine::Kind::KeyValue)
            continue;
        const std::optional<QString> key = knownKey(known, in->name, line.name);
        if (!key) {
            tell(QStringLiteral("[%1] %2 is not a key the program reads")
                     .arg(in->name, shownName(line.name)),
                 QString());
            continue;
        }
        const bool protection = in->name == Network && isProtectionKey(*key);
        const auto [seen, first] =
            firstKeys.emplace(std::pair{in->name, *key}, FirstSeen{line.number, line.value});
        if (!first) {
            const bool same = seen->second.value == line.value;
            const QString text =
                QStringLiteral("[%1] %2 is written again (first at line %3) with %4")
                    .arg(in->name, *key)
                    .arg(seen->second.line)
                    .arg(same ? QStringLiteral("the same value")
                              : QStringLiteral("a different value"));
            if (protection && !same) {
                fail(line.number, text + QStringLiteral(": which one holds is not clear"));
                ambiguous[*key] = true;
            } else if (in->first) {
                warn(line.number, text + QStringLiteral("; the first is used"));
            }
        }
        if (protection && !in->first) {
            fail(line.number, QStringLiteral("[%1] %2 is in a repeated [%1] section, which the "
                                             "program does not read")
                                  .arg(in->name, *key));
            ambiguous[*key] = true;
        }
        if (protection && in->first && first)
            effective[*key] = FirstSeen{line.number, line.value};
    }

    const auto bind = effective.find(QStringLiteral("Bind"));
    if (bind != effective.end() && !ambiguous[QStringLiteral("Bind")] &&
        !bind->second.value.isEmpty() && bindProblem) {
        const QString why = bindProblem(bind->second.value);
        if (!why.isEmpty()) {
            fail(bind->second.line, QStringLiteral("[Network] Bind=%1 cannot be listened on: %2")
                                        .arg(shownAddress(bind->second.value), why));
        }
    }
    return result;
}

QString describeFinding(const ConfigFinding& finding) {
    if (finding.line <= 0)
        return finding.text;
    return QStringLiteral("line %1: %2").arg(finding.line).arg(finding.text);
}

} // namespace kelvarin
