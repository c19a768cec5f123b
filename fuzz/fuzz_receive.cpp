// The receive path: bytes from the line, joined into blocks as the serial port joins them,
// read as weight replies and shown as weight text.
//
// Input: a byte n, then n % 16 plan bytes, then the line's bytes. The line's bytes arrive in
// pieces whose sizes the plan bytes give in turn; a plan byte 0 means the line goes quiet
// (the joiner's block is taken) before the next piece, which is then 1 byte long.

#include "FuzzCheck.h"
#include "core/WeightText.h"
#include "io/BlockJoiner.h"
#include "io/ComPort.h"
#include "protocol/WeightReply.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

using namespace kelvarin;

namespace {

void checkBlock(const QByteArray& block) {
    FUZZ_CHECK(!block.isEmpty());
    FUZZ_CHECK(block.size() <= MaxBlockBytes);
    const QByteArray plain = unescapeReply(block);
    FUZZ_CHECK(plain.size() <= block.size());
    const std::optional<WeightReply> reply = readWeightReply(block);
    FUZZ_CHECK(reply.has_value() == (plain.size() >= 14));
    if (!reply)
        return;
    const double weight = reply->weight();
    FUZZ_CHECK(weight >= 0.0 && weight <= 655.35);
    // Hundredths show in plain notation and read back as the same number.
    for (const QChar separator : {QChar(u'.'), QChar(u',')}) {
        QString text = formatWeight(weight, separator);
        FUZZ_CHECK(!text.isEmpty() && !text.contains(u'E') && text.size() <= 6);
        text.replace(separator, u'.');
        bool ok = false;
        FUZZ_CHECK(text.toDouble(&ok) == weight && ok);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t planSize = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::uint8_t* plan = data + 1;
    const char* line = reinterpret_cast<const char*>(data + 1 + planSize);
    const std::size_t lineSize = size - 1 - planSize;

    BlockJoiner joiner(MaxBlockBytes);
    QByteArray received; // every block, in order: no byte may be lost or added
    const auto deliver = [&received](const QByteArray& block) {
        checkBlock(block);
        received += block;
    };

    std::size_t at = 0;
    for (std::size_t step = 0; at < lineSize; ++step) {
        std::size_t piece = planSize == 0 ? lineSize : plan[step % planSize];
        if (piece == 0) {
            if (joiner.hasPending())
                deliver(joiner.take());
            piece = 1;
        }
        piece = std::min(piece, lineSize - at);
        for (const QByteArray& block : joiner.feed(QByteArray(line + at, qsizetype(piece))))
            deliver(block);
        FUZZ_CHECK(joiner.pendingSize() < MaxBlockBytes);
        at += piece;
    }
    if (joiner.hasPending())
        deliver(joiner.take());
    FUZZ_CHECK(!joiner.hasPending());
    FUZZ_CHECK(received == QByteArray(line, qsizetype(lineSize)));
    return 0;
}
