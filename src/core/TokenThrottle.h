#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>

namespace kelvarin {

// Slows the guessing of the write token: an address that sent `limit` wrong tokens within
// `window` has its writes refused (HTTP 429) until the oldest of them is older than the
// window; its token is then not even looked at. A refused request does not count. The table
// of addresses is capped at `maxAddresses`: addresses whose failures all lie outside the
// window are forgotten first, then the one whose last failure is oldest. Safe to call from
// any thread.
class TokenThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        int limit = 10;
        std::chrono::milliseconds window{60000};
        std::size_t maxAddresses = 4096;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    TokenThrottle() : TokenThrottle(Options{}) {}
    explicit TokenThrottle(Options options);

    // How long `peer` must wait before a write of its is looked at; zero: at once. For the
    // 429 answer's Retry-After (rounded up to whole seconds).
    std::chrono::milliseconds retryAfter(const QString& peer);
    bool refuses(const QString& peer) { return retryAfter(peer).count() > 0; }
    // `peer` sent a wrong token.
    void recordFailure(const QString& peer);

    std::size_t addressCount() const;

private:
    struct Entry {
        QString peer;
        std::deque<Clock::time_point> failures; // oldest first, at most `limit`
    };
    using Order = std::list<Entry>; // by last failure, oldest first

    void forgetExpired(Clock::time_point now);

    Options options_;
    mutable std::mutex mutex_;
    Order order_;
    QHash<QString, Order::iterator> byPeer_;
};

} // namespace kelvarin
