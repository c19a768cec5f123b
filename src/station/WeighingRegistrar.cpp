/*
 * Decides whether the present weight may be registered, signs and journals it, and answers the
 * HTTP request. submit() makes a first attempt() at once; a request that may still succeed goes
 * into waiting_ with its own timer. Every reading, and the weight going stale, tries the waiting
 * requests in order of arrival, while a timeout or finishWaiting() makes a last attempt that must
 * answer. zeroSeen_ links one weighing to the next: a registered load clears it, and only a
 * current reading near zero sets it again.
 */
#include "station/WeighingRegistrar.h"

#include "journal/WeighingKey.h"
#include "station/JournalRecorder.h"
#include "station/StationApi.h"
#include "station/Weighing.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kelvarin {

// Held by pointer, so its address stays valid for the timer's lambda while the entry sits in the
// list. The timer is a member and dies with the entry, so an answered request cannot time out
// later.
struct WeighingRegistrar::Waiting {
    Waiting(const WeighingWrite& w, HttpReply r, std::function<void(const QString&)> f)
        : write(w), reply(std::move(r)), refused(std::move(f)) {}
    WeighingWrite write;
    HttpReply reply;
    std::function<void(const QString&)> refused;
    QTimer timer;
};

WeighingRegistrar::WeighingRegistrar(const Weighing& weighing, JournalRecorder& journal,
                                     QObject* parent)
    : QObject(parent), weighing_(weighing), journal_(journal) {
    connect(&weighing_, &Weighing::decoded, this, &WeighingRegistrar::readingTaken);
    connect(&weighing_, &Weighing::wentStale, this, &WeighingRegistrar::readingTaken);
}

// Defined here because destroying waiting_ needs the complete Waiting type, which the header only
// declares.
WeighingRegistrar::~WeighingRegistrar() = default;

void WeighingRegistrar::setKey(std::shared_ptr<const WeighingKey> key, const QString& why) {
    key_ = std::move(key);
    keyProblem_ = why;
}

WeighingRegistrar::Verdict WeighingRegistrar::judge() const {
    const JournalWeight now = weighing_.journalWeight();
    if (!now.current)
        return {503, QStringLiteral("No current weight: ") + weighing_.staleReason(), true};
    if (!now.stable)
        return {409, QStringLiteral("Not stable"), true};
    // Not worth waiting for: once the load is stable, a request without a zero before it is
    // refused at once, even with wait time left.
    if (!zeroSeen_)
        return {409, QStringLiteral("No return to zero"), false};
    if (now.value < options_.minWeight)
        return {409, QStringLiteral("Below minimum"), true}; // the truck may be driving on
    // An unknown position compares unequal to false, so only a definite "no" from the sensors
    // refuses.
    if (positioned_ && positioned_() == false)
        return {409, QStringLiteral("Not positioned"), true}; // it may yet drive fully on
    return {};
}

void WeighingRegistrar::submit(const WeighingWrite& write, HttpReply reply,
                               std::function<void(const QString&)> refused) {
    auto waiting = std::make_unique<Waiting>(write, std::move(reply), std::move(refused));
    if (attempt(*waiting, write.waitMs == 0))
        return;
    Waiting* w = waiting.get();
    w->timer.setSingleShot(true);
    connect(&w->timer, &QTimer::timeout, this, [this, w] {
        for (auto i = waiting_.begin(); i != waiting_.end(); ++i) {
            if (i->get() == w) {
                std::unique_ptr<Waiting> done = std::move(*i);
                // Taken off the list before the attempt, so whatever the answer sets off finds
                // only requests still waiting.
                waiting_.erase(i);
                attempt(*done, true);
                return;
            }
        }
    });
    w->timer.start(write.waitMs);
    waiting_.push_back(std::move(waiting));
}

void WeighingRegistrar::readingTaken() {
    const JournalWeight now = weighing_.journalWeight();
    if (now.current && std::abs(now.value) <= options_.zeroBand)
        zeroSeen_ = true;
    // In the order they came: the first one a stable weight satisfies takes it.
    for (auto i = waiting_.begin(); i != waiting_.end();) {
        if (attempt(**i, false))
            i = waiting_.erase(i);
        else
            ++i;
    }
}

void WeighingRegistrar::finishWaiting() {
    // Moved to a local list first, so the loop does not depend on waiting_. As the attempts are
    // final, each request is either registered or refused here.
    std::list<std::unique_ptr<Waiting>> all = std::move(waiting_);
    for (const std::unique_ptr<Waiting>& w : all)
        attempt(*w, true);
}

bool WeighingRegistrar::attempt(Waiting& w, bool final) {
    const auto refuse = [&w](int status, const QString& text) {
        if (w.refused)
            w.refused(QString::number(status) + u' ' + text);
        w.reply(api::errorAnswer(status, text));
        return true;
    };
    // A missing journal or key is refused whatever `final` says, as no later reading would cure
    // it.
    const std::optional<std::uint64_t> lastId = journal_.lastWeighingId();
    if (!lastId)
        return refuse(503, QStringLiteral("No journal to keep weighings in"));
    if (!key_)
        return refuse(503, QStringLiteral("No signing key: ") + keyProblem_);
    const Verdict verdict = judge();
    if (verdict.status != 0) {
        if (verdict.mayWait && !final)
            return false;
        return refuse(verdict.status, verdict.text);
    }
    const JournalWeight weight = weighing_.journalWeight();
    RegisteredWeighing r;
    r.id = *lastId + 1;
    r.time = QDateTime::currentDateTimeUtc();
    // Rounded to hundredths before signing: 1234.567 becomes 123456.7, then 123457, then 1234.57.
    r.value = std::llround(weight.value * 100) / 100.0;
    r.text = weighing_.text();
    r.unit = options_.unit;
    r.stable = weight.stable;
    r.ref = w.write.ref;
    r.vehicle = w.write.vehicle;
    r.source = w.write.source;
    r.reading = weight.seq;
    r.positioned = positioned_ ? positioned_() : std::nullopt;
    // The signature covers the fields set so far; journalSeq and hash are known only after the
    // record is written, so they are filled in later.
    const QByteArray signature = key_->sign(weighingSignedText(r));
    if (signature.isEmpty())
        return refuse(503, QStringLiteral("The weighing could not be signed"));
    r.signature = signature.toBase64();
    JournalRecord record = weighingRecord(r, weight);
    if (!journal_.registered(record))
        return refuse(503, QStringLiteral("The journal could not be written"));
    r.journalSeq = record.seq;
    r.hash = record.hash;
    // Reached only after a successful write, so a failed one does not use up the zero and the same
    // load can be tried again. With a zeroBand of 20, a weight of 1500 clears the flag, while one
    // of 10 leaves it set.
    zeroSeen_ = std::abs(weight.value) <= options_.zeroBand;
    last_ = r;
    Q_EMIT registered(r);
    w.reply(api::jsonAnswer(
        201, QJsonDocument(QJsonObject{{QStringLiteral("weighing"), weighingJson(r)}})
                 .toJson(QJsonDocument::Compact)));
    return true;
}

} // namespace kelvarin
