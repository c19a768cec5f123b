/*
 * Turns a StationSnapshot into the JSON bodies and HTTP answers of the interface. Small private
 * builders make one object for each part of the station, and the public functions either serialize
 * such an object alone or nest it in the status object. Requests for the journal or for weighings
 * are checked against the snapshot at once, and those that pass get an HttpAnswer whose `work`
 * closure reads the files later. Such a closure holds copies of what it needs, so it depends on
 * neither the request nor the snapshot. List answers read one entry beyond the page to learn
 * whether another page follows.
 */
#include "station/StationApi.h"

#include "KelvarinVersion.h"
#include "core/StatusFields.h"
#include "journal/JournalReader.h"
#include "journal/Weighings.h"
#include "station/WriteAccess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <limits>

namespace kelvarin::api {

namespace field = fields::status;

namespace {

// A limit on what is sent, not on what is read: journalPage asks for 501 records, and the extra
// one only proves that more exist.
constexpr qsizetype JournalPageRecords = 500; // records in one answer of /api/journal
constexpr qsizetype WeighingsPage = 500;      // weighings in one answer of /api/weighings

QByteArray compact(const QJsonObject& object) {
    return compactJson(object);
}

// Age, currency and stability are all judged against the one `now` the caller passes, so the three
// fields can't disagree about the moment. The age is null until a weight has been decoded, which
// keeps "no weight yet" apart from an age of 0 ms. The sequence number is cast to qint64 because
// QJsonValue has no unsigned 64-bit form.
QJsonObject weightObject(const StationSnapshot& s, Clock::time_point now) {
    return {
        {QLatin1String(field::WeightValue), s.weightValue},
        {QLatin1String(field::WeightText), s.weightText},
        {QLatin1String(field::WeightSeq), qint64(s.weightSeq)},
        {QLatin1String(field::WeightAgeMs),
         s.decodedAt ? QJsonValue(s.weightAgeMs(now)) : QJsonValue()},
        {QLatin1String(field::WeightCurrent), s.weightCurrent(now)},
        {QLatin1String(field::WeightStable), s.weightStable(now)},
    };
}

QJsonObject lightsObject(const StationSnapshot& s) {
    return {
        {QLatin1String(field::LightsState), s.lights},
        {QLatin1String(field::LightsSeq), qint64(s.lightsSeq)},
        {QLatin1String(field::LightsDelivered), s.lightsDelivered},
        {QLatin1String(field::LightsSource), s.lightsSource},
        {QLatin1String(field::LightsChangedAt), s.lightsChangedAt},
    };
}

QJsonObject lineObject(const StationSnapshot& s) {
    return {{QLatin1String(field::LineState), s.lineState},
            {QLatin1String(field::LinePort), s.portName}};
}

// Without beam readings both beam fields are null and the state is "lost", so a client can tell an
// unknown beam from one that reads false. `positioned` is the snapshot's own judgement at `now`
// and is null when it gives none.
QJsonObject inputsObject(const StationSnapshot& s, Clock::time_point now) {
    const auto value = [](std::optional<bool> b) { return b ? QJsonValue(*b) : QJsonValue(); };
    return {
        {QLatin1String(field::InputsEntryBeam),
         value(s.beams ? std::optional(s.beams->entry) : std::nullopt)},
        {QLatin1String(field::InputsExitBeam),
         value(s.beams ? std::optional(s.beams->exit) : std::nullopt)},
        {QLatin1String(field::InputsPositioned), value(s.positioned(now))},
        {QLatin1String(field::InputsState),
         s.beams ? QStringLiteral("ok") : QStringLiteral("lost")},
    };
}

// An empty phase is what marks the sequence as off; phase and since are then null rather than
// empty strings.
QJsonObject sequenceObject(const StationSnapshot& s) {
    const bool on = !s.sequencePhase.isEmpty();
    return {
        {QLatin1String(field::SequenceMode), on ? QStringLiteral("auto") : QStringLiteral("off")},
        {QLatin1String(field::SequencePhase), on ? QJsonValue(s.sequencePhase) : QJsonValue()},
        {QLatin1String(field::SequenceSince), on ? QJsonValue(s.sequenceSince) : QJsonValue()},
    };
}

QJsonObject devicesObject(const StationSnapshot& s) {
    QJsonObject devices{{QLatin1String(field::DevicesIndicator), s.indicatorName},
                        {QLatin1String(field::DevicesLights), s.lightsName}};
    // The error key is left out when there is no error, so its mere presence tells a client that
    // something is wrong.
    if (!s.devicesError.isEmpty())
        devices.insert(QLatin1String(field::DevicesError), s.devicesError);
    return devices;
}

} // namespace

QByteArray weightJson(const StationSnapshot& s, Clock::time_point now) {
    return compact(weightObject(s, now));
}

QByteArray lightsJson(const StationSnapshot& s) {
    return compact(lightsObject(s));
}

QByteArray lineJson(const StationSnapshot& s) {
    return compact(lineObject(s));
}

QByteArray sequenceJson(const StationSnapshot& s) {
    return compact(sequenceObject(s));
}

QByteArray inputsJson(const StationSnapshot& s, Clock::time_point now) {
    return compact(inputsObject(s, now));
}

// The broker's command error is joined to a copy of the settings warnings, so the snapshot stays
// unchanged: two warnings and one error give an array of three. A snapshot with no access rules
// reports that no token is required.
QJsonObject statusObject(const StationSnapshot& s, Clock::time_point now) {
    QJsonObject status{
        {QLatin1String(field::Weight), weightObject(s, now)},
        {QLatin1String(field::Lights), lightsObject(s)},
        {QLatin1String(field::Line), lineObject(s)},
        {QLatin1String(field::Devices), devicesObject(s)},
        {QLatin1String(field::Version), version()},
        {QLatin1String(field::EventId), qint64(s.eventId)},
        {QLatin1String(field::TokenRequired), s.access && s.access->needsToken()},
        {QLatin1String(field::ConfigWarnings),
         QJsonArray::fromStringList(s.mqttCommandsError().isEmpty()
                                        ? s.configWarnings
                                        : s.configWarnings + QStringList{s.mqttCommandsError()})},
    };
    // The broker link, the sensors and the sequence are optional members: each key is missing, not
    // null, when the station has nothing to tell. A sequence that is off therefore appears in
    // sequenceJson as "off" but not here at all.
    if (!s.mqtt.isEmpty())
        status.insert(QLatin1String(field::Mqtt), s.mqtt);
    if (s.inputsPresent)
        status.insert(QLatin1String(field::Inputs), inputsObject(s, now));
    if (!s.sequencePhase.isEmpty())
        status.insert(QLatin1String(field::Sequence), sequenceObject(s));
    return status;
}

QByteArray statusJson(const StationSnapshot& s, Clock::time_point now) {
    return compact(statusObject(s, now));
}

// The body has two shapes: on 200 the lights object stands at the top level, otherwise it sits
// under its own key beside the error text. A client thus learns the real state of the lights even
// when its write failed.
HttpAnswer lightsWriteAnswer(int status, const QString& text, const StationSnapshot& s) {
    if (status == 200)
        return jsonAnswer(200, lightsJson(s));
    return jsonAnswer(status, compact({{QStringLiteral("error"), text},
                                       {QLatin1String(field::Lights), lightsObject(s)}}));
}

std::optional<HttpAnswer> refusal(WriteAccess::Verdict verdict, bool json) {
    HttpAnswer answer;
    switch (verdict) {
    case WriteAccess::Verdict::Allowed:
        return std::nullopt;
    case WriteAccess::Verdict::AddressRefused:
        answer = json ? errorAnswer(403, QStringLiteral("this address may not change the lights"))
                      : HttpAnswer(403, QStringLiteral("Forbidden"));
        return answer;
    // A missing and a wrong token share one answer, so the reply does not say which it was.
    case WriteAccess::Verdict::TokenMissing:
    case WriteAccess::Verdict::TokenWrong:
        answer = json ? errorAnswer(401, QStringLiteral("write token missing or wrong"))
                      : HttpAnswer(401, QStringLiteral("Unauthorized"));
        // HTTP requires a 401 to name the scheme the client should use, in the JSON form and the
        // classic one alike.
        answer.headers.emplaceBack("WWW-Authenticate", "Bearer");
        return answer;
    }
    return std::nullopt;
}

HttpAnswer throttledAnswer(std::chrono::milliseconds wait, bool json) {
    HttpAnswer answer = json ? errorAnswer(429, QStringLiteral("too many wrong tokens: try again "
                                                               "later"))
                             : HttpAnswer(429, QStringLiteral("Too Many Requests"));
    // Rounding up keeps a client from coming back too early: 1200 ms becomes 2 seconds. A wait of
    // 0 ms would still give 0, so the header is held to at least 1.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    answer.headers.emplaceBack("Retry-After",
                               QByteArray::number(qint64(std::max<long long>(1, seconds))));
    return answer;
}

// The journal's records from `since` (a record number, or a UTC time), oldest first, read
// from its files as they stand: a record written after the files were read comes with the
// next request. The request is checked here; the files are read by the server's answer
// workers, never on its I/O thread, a page of records at a time.
HttpAnswer journalAnswer(const HttpRequestInfo& request, const StationSnapshot& s) {
    // This comes before `since` is parsed, so with the journal off even a malformed `since` gets
    // 404, not 400.
    if (s.journalDir.isEmpty())
        return errorAnswer(404, QStringLiteral("no journal is kept ([Journal] Enabled=0)"));
    JournalSince since;
    const QUrlQuery query(request.query);
    if (query.hasQueryItem(QStringLiteral("since"))) {
        // Full decoding matters for times, whose colons may arrive as %3A and must be plain colons
        // before parsing.
        const QString text = query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded);
        const std::optional<JournalSince> parsed = JournalSince::parse(text);
        if (!parsed)
            return errorAnswer(400, QStringLiteral("since: a record number or a UTC time"));
        since = *parsed;
    }
    HttpAnswer later;
    // The folder and the starting point are captured by value because the worker may run after
    // this function's reference arguments are gone.
    later.work = [dir = s.journalDir, since] { return journalPage(dir, since); };
    return later;
}

HttpAnswer journalPage(const QString& dir, const JournalSince& since) {
    // With 501 records returned, the first 500 are sent and `next` is the number of the 500th, the
    // last one sent. The 501st is dropped here and left for the next request. With 500 or fewer,
    // `more` is false and `next` is null.
    const QList<JournalRecord> records = readJournal(dir, since, int(JournalPageRecords) + 1);
    const bool more = records.size() > JournalPageRecords;
    QJsonArray list;
    // Each record goes through its journal line and back into an object, so the answer carries the
    // fields of that line and needs no second mapping to be kept in step.
    for (qsizetype i = 0; i < std::min<qsizetype>(records.size(), JournalPageRecords); ++i)
        list.append(QJsonDocument::fromJson(journalLine(records[i])).object());
    const QJsonValue next = more ? QJsonValue(qint64(records[JournalPageRecords - 1].seq))
                                 : QJsonValue(QJsonValue::Null);
    return jsonAnswer(200, compact({{QStringLiteral("records"), list},
                                    {QStringLiteral("more"), more},
                                    {QStringLiteral("next"), next}}));
}

namespace {

// The weighings of the journal in `dir` that `since` admits (`since.seq`: a weighing id),
// oldest first, at most `limit`.
QList<RegisteredWeighing> readWeighings(const QString& dir, const JournalSince& since,
                                        qsizetype limit) {
    // Here `since.seq` is a weighing id, while readJournal would take it for a record number, so
    // only the time is passed on and the id is compared below. The record count is left unlimited
    // because records that hold no weighing are skipped and can't be counted beforehand.
    JournalSince records;
    records.time = since.time;
    QList<RegisteredWeighing> found;
    for (const JournalRecord& r : readJournal(dir, records, std::numeric_limits<int>::max())) {
        const std::optional<RegisteredWeighing> w = weighingOfRecord(r);
        // The id bound is exclusive: with `since.seq` 7, weighing 7 is skipped and 8 is the first
        // one taken.
        if (!w || (since.seq && w->id <= *since.seq))
            continue;
        found << *w;
        if (found.size() >= limit)
            break;
    }
    return found;
}

} // namespace

HttpAnswer weighingsAnswer(const HttpRequestInfo& request, const StationSnapshot& s) {
    if (s.journalDir.isEmpty())
        return errorAnswer(404, QStringLiteral("no journal is kept ([Journal] Enabled=0)"));
    JournalSince since;
    const QUrlQuery query(request.query);
    if (query.hasQueryItem(QStringLiteral("since"))) {
        const std::optional<JournalSince> parsed =
            JournalSince::parse(query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded));
        if (!parsed)
            return errorAnswer(400, QStringLiteral("since: a weighing id or a UTC time"));
        since = *parsed;
    }
    HttpAnswer later;
    later.work = [dir = s.journalDir, since] {
        // If ids 1 to 501 are found, 1 to 500 are sent and `next` is 500. Asking again with
        // since=500 starts at 501, since readWeighings takes only greater ids, so nothing is
        // repeated or lost.
        const QList<RegisteredWeighing> found = readWeighings(dir, since, WeighingsPage + 1);
        const bool more = found.size() > WeighingsPage;
        QJsonArray list;
        for (qsizetype i = 0; i < std::min<qsizetype>(found.size(), WeighingsPage); ++i)
            list.append(weighingJson(found[i]));
        const QJsonValue next =
            more ? QJsonValue(qint64(found[WeighingsPage - 1].id)) : QJsonValue(QJsonValue::Null);
        return jsonAnswer(200, compact({{QStringLiteral("weighings"), list},
                                        {QStringLiteral("more"), more},
                                        {QStringLiteral("next"), next}}));
    };
    return later;
}

HttpAnswer weighingAnswer(QStringView idText, const StationSnapshot& s, WeighingShape shape) {
    bool ok = false;
    const qulonglong id = idText.toULongLong(&ok);
    // Text that is no number, or one too large for 64 bits, leaves `ok` false. Zero must be
    // refused here because the worker subtracts 1 from the unsigned id, and an id above the
    // snapshot's count is answered without reading any file.
    if (!ok || id == 0 || id > s.weighings || s.journalDir.isEmpty())
        return errorAnswer(404, QStringLiteral("no such weighing"));
    HttpAnswer later;
    later.work = [dir = s.journalDir, id, shape = std::move(shape)] {
        JournalSince since;
        // To find weighing 12 the search starts after 11 and takes one result. If 12 is not in the
        // files, the result may be 13, so the id is compared again before it is used.
        since.seq = id - 1;
        const QList<RegisteredWeighing> found = readWeighings(dir, since, 1);
        if (found.isEmpty() || found.first().id != id)
            return errorAnswer(404, QStringLiteral("no such weighing"));
        // An empty `shape` tests false, and the plain JSON form is used.
        if (shape)
            return shape(found.first());
        return jsonAnswer(200,
                          compact({{QStringLiteral("weighing"), weighingJson(found.first())}}));
    };
    return later;
}

HttpAnswer identityAnswer(const StationSnapshot& s) {
    // Stands in when the snapshot has no identity, so the answer keeps the same keys. An empty
    // public key is sent as null.
    const StationIdentity none;
    const StationIdentity& id = s.identity ? *s.identity : none;
    return jsonAnswer(
        200,
        compact({{QLatin1String(fields::identity::Version), version()},
                 {QLatin1String(fields::identity::Build), QString::fromLatin1(id.build)},
                 {QLatin1String(fields::identity::PublicKey),
                  id.publicKeyPem.isEmpty() ? QJsonValue()
                                            : QJsonValue(QString::fromLatin1(id.publicKeyPem))},
                 {QLatin1String(fields::identity::KeyFingerprint),
                  QString::fromLatin1(id.keyFingerprint)},
                 {QStringLiteral("configChanges"), id.configChanges},
                 {QStringLiteral("weighings"), qint64(s.weighings)}}));
}

QString version() {
    return QStringLiteral(KELVARIN_VERSION);
}

} // namespace kelvarin::api
