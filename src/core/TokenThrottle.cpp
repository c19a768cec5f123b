/*
 * Keeps recent failures per peer in a list ordered by latest failure, with a hash from peer to
 * list node for the lookup. Checking and recording both lock the mutex, read the clock and drop
 * expired peers before the lookup. List and hash have to change together, because the hash holds
 * iterators into the list.
 */
#include "core/TokenThrottle.h"

#include <algorithm>

namespace kelvarin {

TokenThrottle::TokenThrottle(Options options) : options_(std::move(options)) {
    options_.limit = std::max(1, options_.limit);
    options_.maxAddresses = std::max<std::size_t>(1, options_.maxAddresses);
}

void TokenThrottle::forgetExpired(Clock::time_point now) {
    // The list is ordered by last failure, so the loop can stop at the first peer still inside the
    // window.
    while (!order_.empty() && order_.front().failures.back() + options_.window <= now) {
        byPeer_.remove(order_.front().peer);
        order_.pop_front();
    }
}

std::chrono::milliseconds TokenThrottle::retryAfter(const QString& peer) {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = options_.now();
    forgetExpired(now);
    const auto found = byPeer_.constFind(peer);
    if (found == byPeer_.constEnd())
        return {};
    const Entry& entry = **found;
    if (int(entry.failures.size()) < options_.limit)
        return {};
    // At most `limit` times are kept, so the front one decides: with limit 10, window 60 s and
    // failures at 0 to 9 s, a call at 20 s gives 40 s.
    const Clock::time_point freeAt = entry.failures.front() + options_.window;
    if (freeAt <= now)
        return {};
    // Rounding down would turn a wait below one millisecond into zero, which means free.
    return std::chrono::ceil<std::chrono::milliseconds>(freeAt - now);
}

void TokenThrottle::recordFailure(const QString& peer) {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = options_.now();
    forgetExpired(now);
    Order::iterator at;
    if (const auto found = byPeer_.constFind(peer); found != byPeer_.constEnd()) {
        at = *found;
        // Splicing moves the node without invalidating the iterator stored in byPeer_.
        order_.splice(order_.end(), order_, at); // now the latest
    } else {
        if (order_.size() >= options_.maxAddresses) {
            byPeer_.remove(order_.front().peer);
            order_.pop_front();
        }
        at = order_.insert(order_.end(), Entry{peer, {}});
        byPeer_.insert(peer, at);
    }
    at->failures.push_back(now);
    while (int(at->failures.size()) > options_.limit)
        at->failures.pop_front();
}

std::size_t TokenThrottle::addressCount() const {
    const std::lock_guard lock(mutex_);
    return order_.size();
}

} // namespace kelvarin
