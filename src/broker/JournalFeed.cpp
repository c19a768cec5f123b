/*
 * Sends journal records to the broker in order and remembers across runs how far the broker has
 * acknowledged them. cursor_ is the record up to which acknowledgement is complete, sent_ the last
 * one published on this connection, and newest_ the highest number seen. sendMore publishes what
 * follows sent_ while fewer than Window records are unacknowledged, and delivered moves the cursor
 * and calls it again.
 */
#include "broker/JournalFeed.h"

#include "journal/JournalReader.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

namespace kelvarin {

JournalCursor::JournalCursor(const QString& journalDir)
    : path_(QDir(journalDir).filePath(fileName())) {}

// A missing file or one without a number gives 0, which makes the feed start from the beginning of
// the journal.
std::uint64_t JournalCursor::load() {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const std::uint64_t seq = file.read(32).trimmed().toULongLong(&ok);
    return ok ? seq : 0;
}

bool JournalCursor::save(std::uint64_t seq) {
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::number(quint64(seq)) + '\n');
    // QSaveFile puts the new file in place only here, so a failed write leaves the old cursor.
    return file.commit();
}

JournalFeed::JournalFeed(const QString& journalDir, Publish publish, QObject* parent)
    : QObject(parent), dir_(journalDir), publish_(std::move(publish)), cursorFile_(journalDir) {
    cursor_ = cursorFile_.load();
    sent_ = cursor_;
    newest_ = cursor_;
}

void JournalFeed::linkUp() {
    up_ = true;
    // Message ids of the last connection mean nothing now: records beyond the cursor are sent
    // again and may arrive twice.
    sent_ = cursor_;
    inFlight_.clear();
    ackedAhead_.clear();
    sendMore();
}

void JournalFeed::linkDown() {
    up_ = false;
    inFlight_.clear();
    ackedAhead_.clear();
    sent_ = cursor_;
}

void JournalFeed::recordAppended(std::optional<std::uint64_t> seq) {
    if (seq && *seq > newest_) {
        newest_ = *seq;
        Q_EMIT progress();
    }
    sendMore();
}

void JournalFeed::delivered(int messageId) {
    const auto it = inFlight_.find(messageId);
    if (it == inFlight_.end())
        return; // sent on an earlier connection, or not a record
    ackedAhead_.insert(it.value());
    inFlight_.erase(it);
    const std::uint64_t before = cursor_;
    // Acknowledgements may come out of order. With the cursor at 5, one for 7 waits in
    // ackedAhead_; the one for 6 then moves the cursor to 7.
    while (!ackedAhead_.empty() && *ackedAhead_.begin() <= cursor_ + 1) {
        cursor_ = std::max(cursor_, *ackedAhead_.begin());
        ackedAhead_.erase(ackedAhead_.begin());
    }
    if (cursor_ != before) {
        saveCursorSoon();
        Q_EMIT progress();
    }
    sendMore();
}

void JournalFeed::sendMore() {
    if (!up_ || inFlight_.size() >= Window)
        return;
    JournalSince since;
    since.seq = sent_;
    const QList<JournalRecord> records = readJournal(dir_, since, int(Window - inFlight_.size()));
    for (const JournalRecord& record : records) {
        const int mid = publish_(journalLine(record));
        if (mid < 0)
            return; // the link went: sent again from the cursor when it is back
        inFlight_.insert(mid, record.seq);
        sent_ = record.seq;
        if (record.seq > newest_) {
            newest_ = record.seq;
            Q_EMIT progress();
        }
    }
}

// The cursor is written once per turn of the event loop, not once per acknowledgement: a
// crash in between only sends a few records again.
void JournalFeed::saveCursorSoon() {
    if (saveQueued_)
        return;
    saveQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        saveQueued_ = false;
        // Reads cursor_ when it runs, so it covers moves made since it was queued. A failed save
        // is tried again when the cursor next moves.
        if (cursorFile_.save(cursor_)) {
            error_.clear();
        } else if (error_.isEmpty()) {
            error_ = QStringLiteral("the cursor file cannot be written in ") + dir_;
        }
    });
}

} // namespace kelvarin
