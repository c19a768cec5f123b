#pragma once

#include "devices/Indicator.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <optional>
#include <variant>

namespace kelvarin {

// Cuts an indicator's ASCII stream into frames. A frame ends at CR, LF or CR LF; empty
// frames (the LF of a CR LF) are dropped. Until the first end of frame is seen, the bytes
// are the tail of a frame cut at the start and are dropped, unless the reader knows the
// stream starts clean (a polled indicator that had not sent anything yet).
class AsciiFrameSplitter {
public:
    // A frame longer than this without an end is garbage: it is dropped whole.
    static constexpr qsizetype MaxFrameBytes = 256;

    struct Result {
        QList<QByteArray> frames;
        int dropped = 0; // cut or overlong pieces thrown away
    };
    Result feed(const QByteArray& bytes);
    // The next byte starts a frame: nothing is pending and nothing was cut.
    void startClean();
    // Back to the state of a new splitter (after the line closed).
    void reset();
    bool hasPending() const { return !pending_.isEmpty(); }

private:
    // Cut: the first bytes may be the tail of a frame; Skipping: an overlong frame is being
    // thrown away up to its end.
    enum class State { Cut, Skipping, Synced };
    QByteArray pending_;
    State state_ = State::Cut;
};

// How an indicator's frame is read: a built-in preset or a regular expression.
class AsciiFormat {
public:
    // "status-comma", "reversed", "stx", "plain", or a regular expression with a named group
    // `value` and optionally `sign`, `stable` (stable when it captured text) and `unit`. An
    // unknown name that is no usable expression is an error (the text), never a guess.
    static std::variant<AsciiFormat, QString> parse(const QString& text);
    static QStringList presetNames();

    // The reading in a frame, or why it was refused (NoMatch or BadNumber). The reading's
    // time is left to the caller.
    std::variant<WeightReading, FrameFault> decode(const QByteArray& frame) const;

    // The preset's name, or "regex".
    QString name() const { return name_; }

private:
    enum class Kind { StatusComma, Reversed, Stx, Plain, Expression };
    AsciiFormat(Kind kind, QString name) : kind_(kind), name_(std::move(name)) {}

    Kind kind_;
    QString name_;
    QRegularExpression expression_;
};

} // namespace kelvarin
