#pragma once

#include <QByteArray>
#include <QList>

namespace kelvarin {

// Joins the pieces in which the line delivers bytes into blocks. Bytes are collected until
// the caller decides the line has gone quiet (take()), or until the block reaches its cap,
// when feed() hands the full block out at once and a new block starts.
class BlockJoiner {
public:
    explicit BlockJoiner(qsizetype maxBlockBytes);

    // Adds arrived bytes; returns the blocks that reached the cap, in order.
    QList<QByteArray> feed(const QByteArray& bytes);
    // The block collected so far (empty when there is none); a new block starts.
    QByteArray take();

    bool hasPending() const { return !pending_.isEmpty(); }
    qsizetype pendingSize() const { return pending_.size(); }
    void clear() { pending_.clear(); }

private:
    qsizetype maxBlockBytes_;
    QByteArray pending_;
};

} // namespace kelvarin
