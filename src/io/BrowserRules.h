#pragma once

#include "io/HttpServer.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace kelvarin {

// What a browser may do at this program's HTTP server (the station's, the office program's).
// A request is a browser's when it carries what only browsers send: Origin, a Sec-Fetch-*
// field, Upgrade-Insecure-Requests (a navigation), a current browser's User-Agent
// ("Mozilla/5.0 (…)" with a browser's or its engine's mark), or a Referer naming another
// origin. Other callers (the accounting program through the Windows scripting objects, Indy,
// .NET, curl, scripts) send none of them; Accept-Language marks nothing, since the Windows
// scripting object sends it with every request. Over plain HTTP to a name or address other
// than this machine's loopback a browser sends neither Sec-Fetch-* nor, on a GET, Origin: its
// agent and Referer tell it, and a page cannot leave out the agent.
// A browser's request must name the server by a Host that cannot be a rebound name (an
// address literal, `localhost`, or one of the allowed names), and a browser may write only
// from the server's own pages or what its user typed: a browser's write that tells where it
// comes from by neither Sec-Fetch-Site nor Origin is refused too. Immutable once made; pure.
class BrowserRules {
public:
    enum class Verdict {
        Allowed,
        HostRefused,   // a browser's request naming a host that is not allowed (421)
        CrossSite,     // a write with Sec-Fetch-Site other than same-origin or none (403)
        ForeignOrigin, // a write whose Origin is not the server's own (403)
        Prefetch,      // a write the browser only prefetches (403)
        Unplaced,      // a browser's write that tells no page it comes from (403)
    };

    BrowserRules() = default;
    // `hostNames`: the names beyond `localhost` and address literals (in any letter case):
    // [Network] AllowHost and the machine's own names.
    explicit BrowserRules(const QStringList& hostNames);
    // The rules of a server on this machine: the names of `allowHost` ([Network] AllowHost,
    // as parseList reads it), this machine's name as the system gives it, and its first label
    // when that is a full name.
    static BrowserRules forThisMachine(QStringView allowHost);

    static bool fromBrowser(const HttpRequestInfo& request);
    // Any request: HostRefused for a browser's request whose Host is missing, malformed or
    // not allowed; Allowed for every other.
    Verdict checkHost(const HttpRequestInfo& request) const;
    // A request that would change something (the lights): checkHost, then its Sec-Fetch-Site,
    // its Origin (its scheme http or https, its host and port the Host field's), that it has
    // one of the two, and its purpose.
    Verdict checkWrite(const HttpRequestInfo& request) const;

    // [Network] AllowHost: names separated by commas, semicolons or blanks.
    static QStringList parseList(QStringView text);
    // A short cause for logs and the journal: "421 host not allowed", "403 cross-site" …
    static QString causeOf(Verdict verdict);

private:
    QStringList names_; // lower case
};

} // namespace kelvarin
