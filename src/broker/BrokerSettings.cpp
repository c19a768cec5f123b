#include "broker/BrokerSettings.h"

namespace kelvarin {

namespace {

const QString Section = QStringLiteral("Mqtt");

// A topic level the station may use: not empty, and no separator or wildcard.
bool isTopicLevel(const QString& text) {
    return !text.isEmpty() && !text.contains(u'/') && !text.contains(u'+') &&
           !text.contains(u'#') && !text.contains(QChar(0));
}

class Reader {
public:
    explicit Reader(const SettingLookup& lookup) : lookup_(lookup) {}

    QString text(const char* key, const QString& fallback) {
        return lookup_(Section, QString::fromLatin1(key)).value_or(fallback).trimmed();
    }
    bool flag(const char* key, bool fallback) {
        const std::optional<QString> value = lookup_(Section, QString::fromLatin1(key));
        if (!value)
            return fallback;
        const QString v = value->trimmed();
        if (v == u"1")
            return true;
        if (v == u"0")
            return false;
        fail(key, QStringLiteral("must be 0 or 1"));
        return false;
    }
    int number(const char* key, int fallback, int min, int max) {
        const std::optional<QString> value = lookup_(Section, QString::fromLatin1(key));
        if (!value)
            return fallback;
        bool ok = false;
        const int n = value->trimmed().toInt(&ok);
        if (!ok || n < min || n > max) {
            fail(key, QStringLiteral("must be a number from %1 to %2").arg(min).arg(max));
            return fallback;
        }
        return n;
    }
    void fail(const char* key, const QString& why) {
        if (error.isEmpty())
            error = QStringLiteral("[Mqtt] %1 %2").arg(QLatin1String(key), why);
    }
    QString error;

private:
    const SettingLookup& lookup_;
};

} // namespace

QString BrokerSettings::topicPrefix() const {
    return topicRoot + u'/' + site + u'/' + station + u'/';
}

QString BrokerSettings::brokerText() const {
    return host + u':' + QString::number(port) + (tls ? QStringLiteral(" (TLS)") : QString());
}

LoadedBrokerSettings loadBrokerSettings(const SettingLookup& lookup, const QString& hostName) {
    Reader r(lookup);
    BrokerSettings s;
    s.enabled = r.flag("Enabled", false);
    s.host = r.text("Host", {});
    s.port = r.number("Port", 1883, 1, 65535);
    s.tls = r.flag("Tls", false);
    s.caFile = r.text("CaFile", {});
    s.user = r.text("User", {});
    s.password = lookup(Section, u"Password").value_or(QString()); // as written, spaces too
    s.site = r.text("Site", s.site);
    s.station = r.text("Station", hostName);
    s.topicRoot = r.text("TopicRoot", s.topicRoot);
    // libmosquitto takes no keep-alive under 5 s.
    s.keepAliveS = r.number("KeepAliveS", 15, 5, 3600);
    s.commands = r.flag("Commands", false);
    s.commandKeyFile = r.text("CommandKey", {});
    s.commandMaxAgeS = r.number("CommandMaxAgeS", 10, 1, 3600);
    if (s.enabled) {
        if (s.host.isEmpty())
            r.fail("Host", QStringLiteral("is needed"));
        if (s.tls && s.caFile.isEmpty())
            r.fail("CaFile", QStringLiteral("is needed with Tls=1"));
        if (!isTopicLevel(s.site))
            r.fail("Site", QStringLiteral("must be one topic level: not empty, no / + #"));
        if (!isTopicLevel(s.station))
            r.fail("Station", QStringLiteral("must be one topic level: not empty, no / + #"));
        if (s.topicRoot.isEmpty() || s.topicRoot.contains(u'+') || s.topicRoot.contains(u'#') ||
            s.topicRoot.startsWith(u'/') || s.topicRoot.endsWith(u'/'))
            r.fail("TopicRoot", QStringLiteral("must be a topic without + # and outer /"));
    }
    const bool wanted = s.enabled;
    if (!r.error.isEmpty())
        s.enabled = false;
    return {s, r.error, wanted};
}

} // namespace kelvarin
