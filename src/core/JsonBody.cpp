/*
 * Turns request bodies into small structs, or into a short reason for refusing them. Each parser
 * goes the same way: parse with Qt, insist on an object, scan the raw bytes for a repeated name,
 * then check the members. The scan has to follow the parse, because it relies on well-formed text.
 * A bad body throws nothing; the caller tells success by an empty error.
 */
#include "core/JsonBody.h"

#include "core/LightStateText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <optional>
#include <vector>

namespace kelvarin {

namespace {

// The characters of a text as a reader counts them (code points, not UTF-16 units).
qsizetype characters(const QString& text) {
    // A character beyond U+FFFF takes two UTF-16 units but counts once here, so 64 of them still
    // fit a limit of 64.
    return text.toUcs4().size();
}

} // namespace

// Walks the bytes with a stack of open objects and arrays, since the parsed document no longer
// shows duplicates. In {"a":1,"a":2} the brace opens a level that expects a name, the first "a" is
// stored, the comma expects a name again, and the second "a" is found in the set and returned.
// Each level has its own set, so the same name in two different objects is no repeat.
std::optional<QString> repeatedName(const QByteArray& json) {
    struct Level {
        bool object = false;
        bool expectName = false;
        QSet<QString> names;
    };
    std::vector<Level> levels;
    const qsizetype n = json.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = json[i];
        if (c == '"') {
            const qsizetype start = i;
            for (++i; i < n && json[i] != '"'; ++i) {
                // Steps over the escaped character, so that \" does not end the string.
                if (json[i] == '\\')
                    ++i;
            }
            if (levels.empty() || !levels.back().object || !levels.back().expectName)
                continue;
            // The name as the parser reads it, escapes and all.
            const QByteArray quoted = '[' + json.mid(start, i - start + 1) + ']';
            const QString name = QJsonDocument::fromJson(quoted).array().at(0).toString();
            Level& level = levels.back();
            if (level.names.contains(name))
                return name;
            level.names.insert(name);
            level.expectName = false;
        } else if (c == '{' || c == '[') {
            levels.push_back({c == '{', c == '{', {}});
        } else if ((c == '}' || c == ']') && !levels.empty()) {
            levels.pop_back();
        } else if (c == ',' && !levels.empty() && levels.back().object) {
            levels.back().expectName = true;
        }
    }
    return std::nullopt;
}

bool hasControlCharacter(QStringView text) {
    for (const QChar c : text) {
        // The two categories stand for U+2028 and U+2029, which lie outside the control ranges
        // tested first.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            return true;
    }
    return false;
}

LightsBody parseLightsBody(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {{}, QStringLiteral("body is not JSON: ") + parseError.errorString()};
    if (!document.isObject())
        return {{}, QStringLiteral("body is not a JSON object")};
    if (const std::optional<QString> name = repeatedName(body))
        return {{}, QStringLiteral("\"%1\" given more than once").arg(*name)};
    // Only the outermost object is searched. A null state counts as present and is refused by the
    // string check below, not as missing.
    const QJsonValue state = document.object().value(QStringLiteral("state"));
    if (state.isUndefined())
        return {{}, QStringLiteral("\"state\" is missing")};
    if (!state.isString() || !isLightStateText(state.toString()))
        return {{}, QStringLiteral("\"state\" must be four characters of 0 and 1")};
    return {state.toString(), {}};
}

WeighingBody parseWeighingBody(const QByteArray& body) {
    WeighingBody parsed;
    // The copy returned keeps the fields filled so far, such as ref when vehicle is refused, so
    // error has to be read first.
    const auto fail = [&parsed](const QString& why) {
        parsed.error = why;
        return parsed;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("body is not JSON: ") + parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("body is not a JSON object"));
    if (const std::optional<QString> name = repeatedName(body))
        return fail(QStringLiteral("\"%1\" given more than once").arg(*name));
    const QJsonObject o = document.object();
    for (auto i = o.begin(); i != o.end(); ++i) {
        // A misspelt name would otherwise pass as an optional member left out. The name is cut to
        // 32 units to keep the reason short.
        if (i.key() != u"ref" && i.key() != u"vehicle" && i.key() != u"waitMs")
            return fail(QStringLiteral("unknown member \"%1\" (ref, vehicle, waitMs)")
                            .arg(i.key().left(32)));
    }
    // Each into points at a field of parsed, so the loop below writes an accepted text straight
    // into the result.
    const struct {
        const char* name;
        qsizetype most;
        QString* into;
    } texts[] = {{"ref", 64, &parsed.ref}, {"vehicle", 32, &parsed.vehicle}};
    for (const auto& t : texts) {
        const QJsonValue v = o.value(QLatin1StringView(t.name));
        if (v.isUndefined())
            continue;
        if (!v.isString() || characters(v.toString()) > t.most || hasControlCharacter(v.toString()))
            return fail(QStringLiteral("\"%1\" must be a text of at most %2 characters, "
                                       "without control characters")
                            .arg(QLatin1StringView(t.name))
                            .arg(t.most));
        *t.into = v.toString();
    }
    const QJsonValue wait = o.value(u"waitMs");
    if (!wait.isUndefined()) {
        const double ms = wait.toDouble(-1);
        if (!wait.isDouble() || ms != double(qint64(ms)) || ms < 0 || ms > 10000)
            return fail(QStringLiteral("\"waitMs\" must be a whole number from 0 to 10000"));
        // ms is whole and within 0 to 10000 by now, so the conversion loses nothing; without the
        // member, waitMs stays 0.
        parsed.waitMs = int(ms);
    }
    return parsed;
}

SequenceBody parseSequenceBody(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {false, QStringLiteral("body is not JSON: ") + parseError.errorString()};
    if (!document.isObject())
        return {false, QStringLiteral("body is not a JSON object")};
    if (const std::optional<QString> name = repeatedName(body))
        return {false, QStringLiteral("\"%1\" given more than once").arg(*name)};
    const QJsonObject o = document.object();
    for (auto i = o.begin(); i != o.end(); ++i) {
        if (i.key() != u"mode")
            return {false, QStringLiteral("unknown member \"%1\" (mode)").arg(i.key().left(32))};
    }
    const QJsonValue mode = o.value(u"mode");
    // Comparing whole values also refuses a missing member, a number or null. The match is
    // case-sensitive.
    if (mode != QJsonValue(QStringLiteral("auto")) && mode != QJsonValue(QStringLiteral("off")))
        return {false, QStringLiteral("\"mode\" must be \"auto\" or \"off\"")};
    return {mode.toString() == u"auto", {}};
}

} // namespace kelvarin
