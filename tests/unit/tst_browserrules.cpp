// What a browser may do at a server of ours: the Host it names on any request (a rebound name is
// refused), and where a write of its comes from (another site, another origin, a prefetch).

#include "io/BrowserRules.h"

#include <QtTest>

using namespace kelvarin;
using Verdict = BrowserRules::Verdict;
Q_DECLARE_METATYPE(BrowserRules::Verdict)
Q_DECLARE_METATYPE(kelvarin::HttpRequestInfo)

namespace {

std::optional<QByteArray> field(const char* value) {
    return value ? std::optional<QByteArray>(value) : std::nullopt;
}

// A request with these fields; nullptr leaves one out (no Sec-Fetch-Site: no Sec-Fetch-*).
HttpRequestInfo request(const char* host, const char* origin, const char* site,
                        const char* purpose = nullptr, const char* agent = nullptr,
                        const char* referer = nullptr) {
    HttpRequestInfo r;
    r.method = QStringLiteral("GET");
    r.host = field(host);
    r.origin = field(origin);
    r.fetchSite = field(site);
    r.fetchMetadata = site != nullptr;
    r.purpose = field(purpose);
    r.userAgent = field(agent);
    r.referer = field(referer);
    return r;
}

} // namespace

class BrowserRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void verdicts_data() {
        QTest::addColumn<HttpRequestInfo>("req");
        QTest::addColumn<Verdict>("host");  // checkHost: any request
        QTest::addColumn<Verdict>("write"); // checkWrite: a request that changes the lights

        const char* own = "http://127.0.0.1:17000";
        const Verdict ok = Verdict::Allowed;
        const Verdict misdirected = Verdict::HostRefused;
        // Callers that are no browser send neither mark: whatever their Host, nothing applies.
        QTest::newRow("no browser, any host")
            << request("evil.example", nullptr, nullptr) << ok << ok;
        QTest::newRow("no browser, no host") << request(nullptr, nullptr, nullptr) << ok << ok;
        QTest::newRow("panel: same origin")
            << request("127.0.0.1:17000", own, "same-origin") << ok << ok;
        QTest::newRow("typed into the address bar")
            << request("127.0.0.1:17000", nullptr, "none") << ok << ok;
        QTest::newRow("IPv6 literal")
            << request("[::1]:17000", "http://[::1]:17000", "same-origin") << ok << ok;
        QTest::newRow("localhost, any letter case")
            << request("LocalHost:17000", "http://localhost:17000", "same-origin") << ok << ok;
        QTest::newRow("allowed name")
            << request("Scale1.example:80", "http://scale1.example", "same-origin") << ok << ok;
        QTest::newRow("machine's name")
            << request("station", "https://station", nullptr) << ok << ok;
        // A rebound name: the page is "same origin" with itself, and reads and writes nothing.
        QTest::newRow("rebound name")
            << request("rebound.example:17000", "http://rebound.example:17000", "same-origin")
            << misdirected << misdirected;
        QTest::newRow("rebound name, Origin only")
            << request("rebound.example", "http://rebound.example", nullptr) << misdirected
            << misdirected;
        QTest::newRow("browser without Host")
            << request(nullptr, nullptr, "none") << misdirected << misdirected;
        QTest::newRow("two Host fields")
            << request("127.0.0.1, rebound.example", nullptr, "none") << misdirected << misdirected;
        QTest::newRow("trailing dot")
            << request("localhost.", nullptr, "none") << misdirected << misdirected;
        QTest::newRow("three-part number is a name")
            << request("127.0.1", nullptr, "none") << misdirected << misdirected;
        QTest::newRow("port no number")
            << request("127.0.0.1:x", nullptr, "none") << misdirected << misdirected;
        QTest::newRow("bad IPv6") << request("[::g]", nullptr, "none") << misdirected
                                  << misdirected;
        // Writes from other pages.
        QTest::newRow("img from another site")
            << request("127.0.0.1:17000", nullptr, "cross-site") << ok << Verdict::CrossSite;
        QTest::newRow("same site, other port")
            << request("127.0.0.1:17000", nullptr, "same-site") << ok << Verdict::CrossSite;
        QTest::newRow("form from another origin")
            << request("127.0.0.1:17000", "http://attacker.example", nullptr) << ok
            << Verdict::ForeignOrigin;
        QTest::newRow("origin on another port")
            << request("127.0.0.1:17000", "http://127.0.0.1:8080", "same-origin") << ok
            << Verdict::ForeignOrigin;
        QTest::newRow("origin on the default port, Host with another")
            << request("127.0.0.1:17000", "http://127.0.0.1", nullptr) << ok
            << Verdict::ForeignOrigin;
        QTest::newRow("sandboxed frame")
            << request("127.0.0.1:17000", "null", nullptr) << ok << Verdict::ForeignOrigin;
        QTest::newRow("other scheme")
            << request("127.0.0.1:17000", "ftp://127.0.0.1:17000", nullptr) << ok
            << Verdict::ForeignOrigin;
        QTest::newRow("two origins")
            << request("127.0.0.1:17000", "http://127.0.0.1:17000, null", nullptr) << ok
            << Verdict::ForeignOrigin;
        // Plain HTTP to an address other than loopback: a browser's GET carries neither
        // Sec-Fetch-* nor Origin; its agent or a Referer from another page tells it, and
        // nothing tells which page sent it.
        const char* chrome = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
                             "Gecko) Chrome/120.0.0.0 Safari/537.36";
        const char* firefox =
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";
        const char* scripting = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 10.0; Win64; x64; "
                                "Trident/7.0; .NET4.0C; .NET4.0E)";
        const char* lan = "192.168.5.10:17000";
        QTest::newRow("LAN address, Chromium's agent only")
            << request(lan, nullptr, nullptr, nullptr, chrome) << ok << Verdict::Unplaced;
        QTest::newRow("LAN address, Firefox's agent only")
            << request(lan, nullptr, nullptr, nullptr, firefox) << ok << Verdict::Unplaced;
        QTest::newRow("rebound name, browser's agent only")
            << request("rebound.example", nullptr, nullptr, nullptr, chrome) << misdirected
            << misdirected;
        QTest::newRow("LAN address, Referer from another site")
            << request(lan, nullptr, nullptr, nullptr, nullptr, "http://attacker.example/x.html")
            << ok << Verdict::Unplaced;
        QTest::newRow("LAN address, Referer from another port")
            << request(lan, nullptr, nullptr, nullptr, nullptr, "http://192.168.5.10:8080/") << ok
            << Verdict::Unplaced;
        QTest::newRow("LAN address, Referer no address")
            << request(lan, nullptr, nullptr, nullptr, nullptr, "about:blank") << ok
            << Verdict::Unplaced;
        // Programs: the Windows scripting object's old agent, a Referer of the station's own.
        QTest::newRow("LAN address, scripting object's agent")
            << request(lan, nullptr, nullptr, nullptr, scripting) << ok << ok;
        QTest::newRow("LAN address, Referer of the station's own")
            << request(lan, nullptr, nullptr, nullptr, "curl/8.0",
                       "http://192.168.5.10:17000/panel")
            << ok << ok;
        QTest::newRow("plain agent, rebound name")
            << request("rebound.example", nullptr, nullptr, nullptr, "python-requests/2.28.1") << ok
            << ok;
        // A Host without a port means the default one: an Origin on any other is another's.
        QTest::newRow("Host without port, Origin on another port")
            << request("station", "http://station:8080", "same-origin") << ok
            << Verdict::ForeignOrigin;
        QTest::newRow("Host without port, https Origin on 80")
            << request("station", "https://station:80", nullptr) << ok << Verdict::ForeignOrigin;
        QTest::newRow("prefetch") << request("127.0.0.1:17000", nullptr, "none", "prefetch") << ok
                                  << Verdict::Prefetch;
    }

    void verdicts() {
        QFETCH(HttpRequestInfo, req);
        QFETCH(Verdict, host);
        QFETCH(Verdict, write);
        const BrowserRules rules(BrowserRules::parseList(u"scale1.EXAMPLE; station"));
        QCOMPARE(rules.checkHost(req), host);
        QCOMPARE(rules.checkWrite(req), write);
    }
};

QTEST_APPLESS_MAIN(BrowserRulesTest)
#include "tst_browserrules.moc"
