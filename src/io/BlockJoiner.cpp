/*
 * Cuts arriving bytes into blocks of at most a set size, holding the unfinished rest between
 * calls.
 */
#include "io/BlockJoiner.h"

#include <algorithm>

namespace kelvarin {

BlockJoiner::BlockJoiner(qsizetype maxBlockBytes)
    : maxBlockBytes_(std::max<qsizetype>(1, maxBlockBytes)) {}

QList<QByteArray> BlockJoiner::feed(const QByteArray& bytes) {
    QList<QByteArray> full;
    qsizetype from = 0;
    while (from < bytes.size()) {
        // Never 0, since a full block leaves at once: cap 4, 3 pending and 6 arriving give two
        // blocks and 1 byte over.
        const qsizetype room = maxBlockBytes_ - pending_.size();
        const qsizetype n = std::min(room, bytes.size() - from);
        pending_.append(bytes.constData() + from, n);
        from += n;
        if (pending_.size() == maxBlockBytes_)
            full.append(take());
    }
    return full;
}

QByteArray BlockJoiner::take() {
    QByteArray block;
    block.swap(pending_);
    return block;
}

} // namespace kelvarin
