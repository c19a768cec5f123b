#include "io/BrowserRules.h"

#include "core/Ascii.h"

#include <boost/asio/ip/address_v6.hpp>

#include <QRegularExpression>
#include <QSysInfo>
#include <optional>

namespace kelvarin {

namespace {

// A Host field's or an origin's host and port.
struct Authority {
    QString host;  // lower case; an IPv6 address in brackets
    int port = -1; // none given
    bool literal = false;
};

bool isDottedQuad(QStringView text) {
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QStringView part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

bool isNameCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' ||
           c == u'_';
}

// "name", "name:port", "1.2.3.4:port", "[::1]:port"; none for anything else (a list of
// several values, blanks, an empty name, a port that is no number).
std::optional<Authority> authorityOf(QStringView text) {
    Authority a;
    QStringView rest;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        const std::string inner = text.mid(1, close - 1).toString().toStdString();
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(inner, ec);
        if (ec)
            return std::nullopt;
        a.host = text.left(close + 1).toString().toLower();
        a.literal = true;
        rest = text.mid(close + 1);
    } else {
        const qsizetype colon = text.indexOf(u':');
        a.host = (colon < 0 ? text : text.left(colon)).toString().toLower();
        rest = colon < 0 ? QStringView() : text.mid(colon);
        if (a.host.isEmpty())
            return std::nullopt;
        for (const QChar c : a.host) {
            if (!isNameCharacter(c))
                return std::nullopt;
        }
        a.literal = isDottedQuad(a.host);
    }
    if (rest.isEmpty())
        return a;
    const QStringView digits = rest.mid(1);
    if (rest.front() != u':' || digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    a.port = digits.toInt();
    if (a.port > 65535)
        return std::nullopt;
    return a;
}

std::optional<Authority> hostOf(const HttpRequestInfo& request) {
    if (!request.host)
        return std::nullopt;
    return authorityOf(QString::fromLatin1(request.host->trimmed()));
}

// The Origin is the server's own: http or https, with the host and port the request named.
bool isOwnOrigin(const QByteArray& origin, const Authority& host) {
    const QString text = QString::fromLatin1(origin.trimmed());
    int defaultPort = 0;
    QStringView rest;
    if (asciiStartsWithNoCase(text, u"http://")) {
        defaultPort = 80;
        rest = QStringView(text).mid(7);
    } else if (asciiStartsWithNoCase(text, u"https://")) {
        defaultPort = 443;
        rest = QStringView(text).mid(8);
    } else {
        return false; // "null" (a sandboxed frame, a file), any other scheme
    }
    const std::optional<Authority> from = authorityOf(rest);
    if (!from || from->host != host.host)
        return false;
    const int fromPort = from->port < 0 ? defaultPort : from->port;
    return host.port < 0 ? fromPort == defaultPort : fromPort == host.port;
}

// A current browser's agent: "Mozilla/5.0 (…)" with the mark of a browser or its engine.
// Programs send their own names ("curl/8.0", "python-requests/2.28") or an old form ("Mozilla/4.0
// (compatible; MSIE 7.0; …)" of the Windows scripting object, "Mozilla/3.0 (compatible; Indy
// Library)").
bool isBrowserAgent(const QByteArray& agent) {
    if (!agent.trimmed().startsWith("Mozilla/5.0 "))
        return false;
    for (const char* mark :
         {"AppleWebKit/", "Gecko/", "Chrome/", "Firefox/", "Safari/", "Edg/", "Trident/"}) {
        if (agent.contains(mark))
            return true;
    }
    return false;
}

// A Referer that names a page of another origin than the one the request's Host names (or
// that is no http or https address at all).
bool isForeignReferer(const QByteArray& referer, const std::optional<Authority>& host) {
    const QByteArray text = referer.trimmed();
    const qsizetype scheme = text.indexOf("://");
    if (scheme < 0 || !host)
        return true;
    const qsizetype pathAt = text.indexOf('/', scheme + 3);
    return !isOwnOrigin(pathAt < 0 ? text : text.left(pathAt), *host);
}

} // namespace

BrowserRules::BrowserRules(const QStringList& hostNames) {
    for (const QString& name : hostNames) {
        if (!name.isEmpty())
            names_ << name.toLower();
    }
}

BrowserRules BrowserRules::forThisMachine(QStringView allowHost) {
    QStringList names = parseList(allowHost);
    const QString machine = QSysInfo::machineHostName();
    names << machine << machine.section(u'.', 0, 0);
    return BrowserRules(names);
}

bool BrowserRules::fromBrowser(const HttpRequestInfo& request) {
    return request.fetchMetadata || request.origin.has_value() || request.upgradeInsecure ||
           (request.userAgent && isBrowserAgent(*request.userAgent)) ||
           (request.referer && isForeignReferer(*request.referer, hostOf(request)));
}

BrowserRules::Verdict BrowserRules::checkHost(const HttpRequestInfo& request) const {
    if (!fromBrowser(request))
        return Verdict::Allowed;
    const std::optional<Authority> host = hostOf(request);
    if (!host)
        return Verdict::HostRefused;
    if (host->literal || host->host == u"localhost" || names_.contains(host->host))
        return Verdict::Allowed;
    return Verdict::HostRefused;
}

BrowserRules::Verdict BrowserRules::checkWrite(const HttpRequestInfo& request) const {
    if (const Verdict host = checkHost(request); host != Verdict::Allowed)
        return host;
    if (request.fetchSite) {
        const QByteArray site = request.fetchSite->trimmed().toLower();
        if (site != "same-origin" && site != "none")
            return Verdict::CrossSite;
    }
    if (request.origin) {
        const std::optional<Authority> host = hostOf(request);
        if (!host || !isOwnOrigin(*request.origin, *host))
            return Verdict::ForeignOrigin;
    }
    if (!request.fetchSite && !request.origin && fromBrowser(request))
        return Verdict::Unplaced;
    if (request.purpose && request.purpose->toLower().contains("prefetch"))
        return Verdict::Prefetch;
    return Verdict::Allowed;
}

QStringList BrowserRules::parseList(QStringView text) {
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    return text.toString().split(separators, Qt::SkipEmptyParts);
}

QString BrowserRules::causeOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::Allowed:
        break;
    case Verdict::HostRefused:
        return QStringLiteral("421 host not allowed");
    case Verdict::CrossSite:
        return QStringLiteral("403 cross-site");
    case Verdict::ForeignOrigin:
        return QStringLiteral("403 foreign origin");
    case Verdict::Prefetch:
        return QStringLiteral("403 prefetch");
    case Verdict::Unplaced:
        return QStringLiteral("403 page not known");
    }
    return {};
}

} // namespace kelvarin
