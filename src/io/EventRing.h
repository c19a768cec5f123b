#pragma once

// The events the HTTP server streams, numbered and kept for clients that reconnect.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin {

// A Last-Event-ID value: decimal digits (blanks around them allowed) that fit 64 bits;
// anything else is no number and the client starts afresh.
std::optional<std::uint64_t> parseLastEventId(std::string_view text);

// One event as it goes on the stream: "id: N\nevent: TYPE\ndata: DATA\n\n".
std::string eventFrame(std::uint64_t id, std::string_view type, std::string_view data);

// The last `capacity` events, numbered from 1 up. Any thread: the publisher appends while
// the I/O thread copies what its subscribers have not had yet; the lock is held only for
// the copy, never across a socket.
class EventRing {
public:
    explicit EventRing(std::size_t capacity);

    // Numbers the event one up from the last and keeps it; the oldest one goes when full.
    std::uint64_t append(std::string_view type, std::string_view data);
    std::uint64_t lastId() const;

    // What a client that has seen every event up to `after` has missed.
    struct Missed {
        std::string frames;   // the frames after `after`, oldest first
        std::uint64_t lastId; // the number of the last event now
        bool lost = false;    // some were dropped from the ring already, or `after` is
                              // beyond the last number (the program has restarted since)
    };
    Missed since(std::uint64_t after) const;
    // Appends the frames after `after` to `out`; returns the number of the last one there is
    // (`after` when none is newer).
    std::uint64_t appendSince(std::uint64_t after, std::string& out) const;

private:
    struct Entry {
        std::uint64_t id;
        std::string frame;
    };
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    std::uint64_t lastId_ = 0;

    // With the lock held: the index of the first entry after `after`.
    std::size_t firstAfter(std::uint64_t after) const;
};

} // namespace kelvarin
