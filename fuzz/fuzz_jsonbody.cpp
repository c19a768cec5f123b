// The body of PUT /api/lights. Input: the body's bytes.

#include "FuzzCheck.h"
#include "core/JsonBody.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const LightsBody parsed = parseLightsBody(body);
    // Either a state of four characters of 0/1 or an error, never both, never neither.
    FUZZ_CHECK(parsed.state.isEmpty() != parsed.error.isEmpty());
    if (parsed.error.isEmpty()) {
        FUZZ_CHECK(parsed.state.size() == 4);
        for (const QChar c : parsed.state)
            FUZZ_CHECK(c == u'0' || c == u'1');
        // The state is in the body as it was read: a good body read again gives the same.
        const LightsBody again =
            parseLightsBody(QByteArray("{\"state\":\"") + parsed.state.toLatin1() + "\"}");
        FUZZ_CHECK(again.state == parsed.state);
    }
    return 0;
}
