#pragma once

#include "core/TokenThrottle.h"
#include "journal/RefusalDigest.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>

namespace kelvarin {

class JournalRecorder;
class StationView;

// The trace refused writes leave, and the slowing of token guesses. Each refusal is folded
// into the journal (RefusalDigest: at most one record per source and cause a minute, with a
// count), and each record is one line in the operator log, so that a flood of refusals
// neither goes unseen nor floods either. An address that sent too many wrong tokens is
// answered 429 for a while (TokenThrottle). Main thread.
class RefusedWrites : public QObject {
    Q_OBJECT
public:
    struct Options {
        RefusalDigest::Options digest;
        TokenThrottle::Options throttle;
        std::chrono::milliseconds dueEvery{5000}; // how often counted refusals are written
    };

    RefusedWrites(StationView& view, JournalRecorder& journal, QObject* parent = nullptr)
        : RefusedWrites(view, journal, Options{}, parent) {}
    RefusedWrites(StationView& view, JournalRecorder& journal, Options options,
                  QObject* parent = nullptr);

    // A write from `source` ("http 10.0.0.7") refused for `cause` ("401 wrong token"). A
    // cause the refusing part logs itself (the lights' own refusals) gets no line of ours.
    enum class Told { Here, Already };
    void refused(const QString& source, const QString& cause, Told told = Told::Here);
    // How long writes from `peer` are answered 429; zero: not at all.
    std::chrono::milliseconds throttled(const QString& peer) { return throttle_.retryAfter(peer); }
    void tokenFailed(const QString& peer) { throttle_.recordFailure(peer); }
    // Writes what is counted and not yet written (at stop).
    void flush();

private:
    void write(const JournalRecord& record);

    StationView& view_;
    JournalRecorder& journal_;
    RefusalDigest digest_;
    TokenThrottle throttle_;
    QTimer due_;
    QSet<QString> toldElsewhere_; // causes logged where they arise
};

} // namespace kelvarin
