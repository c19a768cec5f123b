#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace kelvarin {

// The last journal record the broker acknowledged, kept in a small file in the journal's
// folder ("broker.cursor", a record number), so that a restart goes on from there. The
// journal passes over the file (it is no day's file).
class JournalCursor {
public:
    explicit JournalCursor(const QString& journalDir);
    static QString fileName() { return QStringLiteral("broker.cursor"); }

    // 0 when there is no file or it holds no number: every record is sent.
    std::uint64_t load();
    // Replaces the file (written whole or not at all); false when it could not be written.
    bool save(std::uint64_t seq);

private:
    QString path_;
};

// Sends the journal's records to the broker in order, each once acknowledged or again:
// from the record after the cursor on, a window of records at a time, read from the
// journal's files. The cursor moves over a record once the broker acknowledged it and
// every record before it. A lost connection sends again from the cursor; repeats are for
// the consumer to drop by record number.
class JournalFeed : public QObject {
    Q_OBJECT
public:
    // Publishes one record's line; the message id, or -1 when it could not go out now.
    using Publish = std::function<int(const QByteArray& line)>;

    JournalFeed(const QString& journalDir, Publish publish, QObject* parent = nullptr);

    // The broker is there: send from the cursor on.
    void linkUp();
    // The broker is gone: whatever was in flight is sent again on the next linkUp.
    void linkDown();
    // The station appended a record (its number, when known).
    void recordAppended(std::optional<std::uint64_t> seq = std::nullopt);
    // The broker acknowledged a message.
    void delivered(int messageId);

    std::uint64_t acknowledged() const { return cursor_; }
    // Records in the journal the broker has not acknowledged yet (as far as is known).
    std::uint64_t unacknowledged() const { return newest_ > cursor_ ? newest_ - cursor_ : 0; }
    QString lastError() const { return error_; }

    static constexpr int Window = 32; // records in flight at most

Q_SIGNALS:
    void progress(); // the cursor or the count of records moved

private:
    void sendMore();
    void saveCursorSoon();

    QString dir_;
    Publish publish_;
    JournalCursor cursorFile_;
    bool up_ = false;
    std::uint64_t cursor_ = 0;           // acknowledged, with every record before it
    std::uint64_t sent_ = 0;             // the last record handed to the broker on this connection
    std::uint64_t newest_ = 0;           // the newest record known to be in the journal
    QMap<int, std::uint64_t> inFlight_;  // message id -> record number
    std::set<std::uint64_t> ackedAhead_; // acknowledged, with a gap before them
    bool saveQueued_ = false;
    QString error_;
};

} // namespace kelvarin
