#pragma once

// Where a journal record received from a station stands against the records seen before
// it: the next link, a repeat (QoS 1 delivers at least once, and a station resends from its
// acknowledged cursor), a hole, a break. Pure: no files.

#include "journal/JournalRecord.h"

#include <QByteArray>
#include <QHash>
#include <cstdint>
#include <deque>

namespace kelvarin::fleet {

enum class ChainStep {
    First,    // the first record seen of this station: it starts the copy
    Next,     // number one up, `prev` the last hash
    Repeat,   // a number seen before, with the hash it had then: dropped
    Gap,      // records between the last one and this are missing
    Broken,   // number one up, but `prev` is not the last hash
    GoesBack, // a number seen before with another hash, or one older than those kept
};

class JournalChainCheck {
public:
    // How many recent numbers and hashes are kept to recognise repeats.
    explicit JournalChainCheck(std::size_t remembered = 4096);

    ChainStep classify(const JournalRecord& record) const;
    // Takes the record as the last one seen (after First, Next, Gap, Broken).
    void accept(const JournalRecord& record);

    bool empty() const { return lastSeq_ == 0; }
    std::uint64_t lastSeq() const { return lastSeq_; }
    const QByteArray& lastHash() const { return lastHash_; }

private:
    std::size_t remembered_;
    std::uint64_t lastSeq_ = 0;
    QByteArray lastHash_;
    QHash<std::uint64_t, QByteArray> hashes_;
    std::deque<std::uint64_t> order_;
};

} // namespace kelvarin::fleet
