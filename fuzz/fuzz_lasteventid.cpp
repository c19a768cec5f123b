// The Last-Event-ID field, and what a client that names it is given from the ring.
// Input: a byte for the number of events published (0 to 255, ring of 16), then the field.

#include "FuzzCheck.h"
#include "io/EventRing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned published = data[0];
    const std::string_view field(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::optional<std::uint64_t> id = parseLastEventId(field);
    if (id) {
        // Only digits and blanks around them, and the number reads back as written.
        std::string digits(field);
        digits.erase(0, digits.find_first_not_of(" \t"));
        digits.erase(digits.find_last_not_of(" \t") + 1);
        FUZZ_CHECK(!digits.empty());
        const std::size_t firstSignificant =
            std::min(digits.find_first_not_of('0'), digits.size() - 1);
        FUZZ_CHECK(std::to_string(*id) == digits.substr(firstSignificant));
    }

    constexpr std::size_t Capacity = 16;
    EventRing ring(Capacity);
    for (unsigned i = 1; i <= published; ++i)
        ring.append("weight", std::to_string(i));
    const std::uint64_t after = id.value_or(ring.lastId());
    const EventRing::Missed missed = ring.since(after);
    FUZZ_CHECK(missed.lastId == published);
    const std::uint64_t oldest = published > Capacity ? published - Capacity + 1 : 1;
    const bool lost = after > published || after + 1 < oldest;
    FUZZ_CHECK(missed.lost == lost);
    // Exactly the events after the number, each whole, in order.
    std::string expected;
    if (!lost) {
        for (std::uint64_t i = after + 1; i <= published; ++i)
            expected += eventFrame(i, "weight", std::to_string(i));
    }
    FUZZ_CHECK(missed.frames == expected);
    return 0;
}
