/*
 * Numbers published events, keeps the newest ones as ready-made stream text, and works out which
 * of them a client still needs. An append formats its frame once, so readers only join stored
 * strings. A reconnecting client's header text is parsed to a number that goes to since(), which
 * also tells whether events were lost; appendSince() then carries a live stream on from the last
 * number it returned.
 */
#include "io/EventRing.h"

#include <algorithm>
#include <charconv>

namespace kelvarin {

std::optional<std::uint64_t> parseLastEventId(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string eventFrame(std::uint64_t id, std::string_view type, std::string_view data) {
    std::string frame;
    frame.reserve(32 + type.size() + data.size());
    frame.append("id: ");
    frame.append(std::to_string(id));
    frame.append("\nevent: ");
    frame.append(type);
    frame.push_back('\n');
    // A line break inside the data would end the field: each line is a field of its own.
    for (;;) {
        // Data "a\nb" gives "data: a" and "data: b"; empty data still gives one empty data line,
        // since the loop leaves only after writing.
        const std::size_t cut = data.find('\n');
        frame.append("data: ");
        frame.append(data.substr(0, cut));
        frame.push_back('\n');
        if (cut == std::string_view::npos)
            break;
        data.remove_prefix(cut + 1);
    }
    frame.push_back('\n');
    return frame;
}

// At least one entry is kept, so an append never drops the event it has just added.
EventRing::EventRing(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

std::uint64_t EventRing::append(std::string_view type, std::string_view data) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = ++lastId_;
    // Built under the lock, so that the frames stay in the order of their numbers.
    entries_.push_back({id, eventFrame(id, type, data)});
    if (entries_.size() > capacity_)
        entries_.pop_front();
    return id;
}

std::uint64_t EventRing::lastId() const {
    const std::lock_guard lock(mutex_);
    return lastId_;
}

std::size_t EventRing::firstAfter(std::uint64_t after) const {
    if (entries_.empty() || after < entries_.front().id)
        return 0;
    // Numbers in the ring have no gaps, so the index is plain arithmetic: with 5 to 8 kept,
    // `after` 6 gives index 2, event 7. The cap makes an `after` past the end yield no frames.
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(after - entries_.front().id + 1, entries_.size()));
}

EventRing::Missed EventRing::since(std::uint64_t after) const {
    const std::lock_guard lock(mutex_);
    Missed missed{{}, lastId_};
    const std::uint64_t oldest = entries_.empty() ? lastId_ + 1 : entries_.front().id;
    // With 5 to 8 kept, `after` 4 has missed nothing that is gone, but 3 has lost event 4.
    if (after > lastId_ || after + 1 < oldest) {
        missed.lost = true;
        return missed;
    }
    for (std::size_t i = firstAfter(after); i < entries_.size(); ++i)
        missed.frames.append(entries_[i].frame);
    return missed;
}

std::uint64_t EventRing::appendSince(std::uint64_t after, std::string& out) const {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = firstAfter(after); i < entries_.size(); ++i)
        out.append(entries_[i].frame);
    return std::max(after, lastId_);
}

} // namespace kelvarin
