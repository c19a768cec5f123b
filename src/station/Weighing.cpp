/*
 * Keeps the last weight reading and works out from it whether the weight is current and stable.
 * The fields hold the raw facts; each judgement copies them into a StationSnapshot and asks that,
 * so the view, the journal and callers go by the same rules. A reading enters through take(),
 * which stores it, announces it and ends in update(). That compares the marks with those last
 * shown, tells the view only of changes and arms a timer for the moment the reading grows too old.
 */
#include "station/Weighing.h"

#include "core/WeightText.h"
#include "station/StationView.h"

namespace kelvarin {

Weighing::Weighing(StationView& view, Options options, QObject* parent)
    : QObject(parent), view_(view), options_(options),
      stableWeight_(options.stableMs, options.stableBand) {
    // Each update() with a current reading and an age limit starts it afresh, so steady polling
    // keeps pushing the timeout back.
    staleTimer_.setSingleShot(true);
    staleTimer_.setTimerType(Qt::PreciseTimer);
    connect(&staleTimer_, &QTimer::timeout, this, [this] { update(); });
}

void Weighing::setOptions(const Options& options) {
    options_ = options;
    stableWeight_ = StableWeight(options.stableMs, options.stableBand);
}

void Weighing::lineClosed() {
    lineOpen_ = false;
    decodedAt_.reset(); // a reply from before the close says nothing of the scale now
    stableWeight_.clear();
    settled_ = false;
    update();
}

void Weighing::take(const WeightReading& reading) {
    value_ = reading.value;
    decodedAt_ = reading.at;
    ++seq_;
    // Fed even when the indicator sends its own stable flag, which wins below, so the window has
    // no gap if a later reading comes without one.
    const bool settled = stableWeight_.add(value_, reading.at);
    settled_ = reading.stable.value_or(settled);
    text_ = formatWeight(value_, startupDecimalSeparator());
    // Directly connected listeners run inside this emit and ask for the weight, so every field
    // must be set before it.
    Q_EMIT decoded();
    view_.logLine(QStringLiteral("Вес: ") + text_, LogLine::Poll);
    view_.showWeight(text_);
    update();
}

StationSnapshot Weighing::facts() const {
    StationSnapshot s;
    fill(s);
    return s;
}

std::optional<double> Weighing::currentValue() const {
    if (!decodedAt_ || !current())
        return std::nullopt;
    return value_;
}

bool Weighing::current() const {
    return facts().weightCurrent(Clock::now());
}

QString Weighing::staleReason() const {
    return facts().staleReason(Clock::now());
}

void Weighing::update() {
    const StationSnapshot now = facts();
    const auto at = Clock::now();
    const bool current = now.weightCurrent(at);
    // Looked at again when the reply comes of age (a timer may fire a little early).
    if (current && options_.maxAgeMs > 0 && decodedAt_) {
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(at - *decodedAt_);
        // With maxAgeMs 3000 and a reading 1000 ms old the timer runs 2001 ms, just past the
        // limit.
        staleTimer_.start(int(options_.maxAgeMs - age.count()) + 1);
    }
    const bool stable = now.weightStable(at);
    if (stable != shownStable_) {
        shownStable_ = stable;
        view_.showWeightStable(stable);
    }
    if (current == shownCurrent_)
        return;
    shownCurrent_ = current;
    view_.showWeightCurrent(current);
    if (!current)
        Q_EMIT wentStale(); // a client hears that the weight went stale, not only new ones
}

void Weighing::fill(StationSnapshot& s) const {
    s.weightText = text_;
    s.weightSeq = seq_;
    s.decodedAt = decodedAt_;
    s.weightValue = value_;
    s.weightSettled = settled_;
    s.maxAgeMs = options_.maxAgeMs;
    s.portOpen = lineOpen_;
    s.indicatorOnLine = indicatorOnLine_;
    s.indicatorUsable = indicatorUsable_;
    s.polling = polling_;
}

JournalWeight Weighing::journalWeight() const {
    const StationSnapshot now = facts();
    const auto at = Clock::now();
    JournalWeight weight;
    weight.value = value_;
    weight.seq = seq_;
    weight.current = now.weightCurrent(at);
    weight.stable = now.weightStable(at);
    if (decodedAt_)
        weight.ageMs = now.weightAgeMs(at);
    return weight;
}

} // namespace kelvarin
