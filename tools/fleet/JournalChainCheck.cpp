/*
 * Sorts each journal record by its number and previous hash against the last accepted one, while a
 * bounded memory of hashes tells repeats from conflicts.
 */
#include "JournalChainCheck.h"

namespace kelvarin::fleet {

JournalChainCheck::JournalChainCheck(std::size_t remembered)
    : remembered_(std::max<std::size_t>(1, remembered)) {}

ChainStep JournalChainCheck::classify(const JournalRecord& record) const {
    if (lastSeq_ == 0)
        return ChainStep::First;
    if (record.seq <= lastSeq_) {
        const auto seen = hashes_.constFind(record.seq);
        return seen != hashes_.cend() && *seen == record.hash ? ChainStep::Repeat
                                                              : ChainStep::GoesBack;
    }
    if (record.seq > lastSeq_ + 1)
        return ChainStep::Gap;
    return record.prev == lastHash_ ? ChainStep::Next : ChainStep::Broken;
}

void JournalChainCheck::accept(const JournalRecord& record) {
    lastSeq_ = record.seq;
    lastHash_ = record.hash;
    hashes_.insert(record.seq, record.hash);
    order_.push_back(record.seq);
    // Forgets the oldest accepted first: with 4096 kept and an unbroken run up to 5000, a resent
    // 904 counts as GoesBack, not Repeat.
    while (order_.size() > remembered_) {
        hashes_.remove(order_.front());
        order_.pop_front();
    }
}

} // namespace kelvarin::fleet
