/*
 * Turns the [Mqtt] keys into a BrokerSettings and decides whether the broker link may run. Reader
 * fetches each key and keeps the first complaint, while loadBrokerSettings fills the struct and
 * then checks what an enabled link needs. An error from either step switches the settings off, but
 * they are still returned together with the error.
 */
#include "broker/BrokerSettings.h"

#include "core/SettingValues.h"

namespace kelvarin {

namespace {

constexpr QStringView Section = u"Mqtt";

// A topic level the station may use: not empty, and no separator or wildcard.
bool isTopicLevel(const QString& text) {
    return !text.isEmpty() && !text.contains(u'/') && !text.contains(u'+') &&
           !text.contains(u'#') && !text.contains(QChar(0));
}

// The [Mqtt] keys through the one reader: defaults and ranges are the descriptors'. The
// first unusable value is the error; it gives its default meanwhile.
class Reader {
public:
    explicit Reader(const SettingLookup& lookup)
        : values_(lookup, brokerSettingKeys(SettingReader::Both)) {}

    QString text(QStringView key) const { return values_.text(Section, key); }
    // The value as written (trimmed) or `fallback` when absent.
    QString text(QStringView key, const QString& fallback) const {
        // The trim comes last, so it applies to the fallback too.
        return values_.written(Section, key).value_or(fallback).trimmed();
    }
    QString written(QStringView key) const {
        return values_.written(Section, key).value_or(QString());
    }
    bool flag(QStringView key) {
        if (const std::optional<bool> on = values_.flag(Section, key))
            return *on;
        fail(key, QStringLiteral("must be 0 or 1"));
        return false;
    }
    int number(QStringView key) {
        if (const std::optional<int> n = values_.number(Section, key))
            return *n;
        const SettingKey& k = values_.key(Section, key);
        fail(key, QStringLiteral("must be a number from %1 to %2").arg(k.min).arg(k.max));
        return k.defaultValue.toInt();
    }
    void fail(QStringView key, const QString& why) {
        // Only the first complaint is kept, so the order of calls in loadBrokerSettings decides
        // which one is reported: an unreadable Port hides an empty Host.
        if (error.isEmpty())
            error = QStringLiteral("[Mqtt] %1 %2").arg(key, why);
    }
    QString error;

private:
    SettingValues values_;
};

} // namespace

// With the default root and site and a station `a1` this is `kelvarin/default/a1/`; the closing
// slash lets a topic leaf be appended directly.
QString BrokerSettings::topicPrefix() const {
    return topicRoot + u'/' + site + u'/' + station + u'/';
}

QString BrokerSettings::brokerText() const {
    return host + u':' + QString::number(port) + (tls ? QStringLiteral(" (TLS)") : QString());
}

LoadedBrokerSettings loadBrokerSettings(const SettingLookup& lookup, const QString& hostName) {
    Reader r(lookup);
    BrokerSettings s;
    s.enabled = r.flag(u"Enabled");
    s.host = r.text(u"Host");
    s.port = r.number(u"Port");
    s.tls = r.flag(u"Tls");
    s.caFile = r.text(u"CaFile");
    s.user = r.text(u"User");
    s.password = r.written(u"Password"); // as written, spaces too
    s.site = r.text(u"Site");
    s.station = r.text(u"Station", hostName);
    s.topicRoot = r.text(u"TopicRoot");
    s.keepAliveS = r.number(u"KeepAliveS");
    s.commands = r.flag(u"Commands");
    s.commandKeyFile = r.text(u"CommandKey");
    s.commandMaxAgeS = r.number(u"CommandMaxAgeS");
    // These rules hold only for an enabled link, so a disabled one may lack a host. A flag or
    // number that cannot be read is an error either way.
    if (s.enabled) {
        if (s.host.isEmpty())
            r.fail(u"Host", QStringLiteral("is needed"));
        if (s.tls && s.caFile.isEmpty())
            r.fail(u"CaFile", QStringLiteral("is needed with Tls=1"));
        if (!isTopicLevel(s.site))
            r.fail(u"Site", QStringLiteral("must be one topic level: not empty, no / + #"));
        if (!isTopicLevel(s.station))
            r.fail(u"Station", QStringLiteral("must be one topic level: not empty, no / + #"));
        // Unlike site and station, the root may span levels: `plant/north` passes, while `plant/`
        // would put an empty level into topicPrefix.
        if (s.topicRoot.isEmpty() || s.topicRoot.contains(u'+') || s.topicRoot.contains(u'#') ||
            s.topicRoot.startsWith(u'/') || s.topicRoot.endsWith(u'/'))
            r.fail(u"TopicRoot", QStringLiteral("must be a topic without + # and outer /"));
    }
    // Taken before an error clears `enabled`, so the caller can tell a link that is asked for but
    // unusable from one that is off.
    const bool wanted = s.enabled;
    if (!r.error.isEmpty())
        s.enabled = false;
    return {s, r.error, wanted};
}

} // namespace kelvarin
