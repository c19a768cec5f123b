/*
 * Counts what happens at the station and renders the counts, together with a snapshot, as the text
 * of one scrape. The event methods raise counters in registry_ as things happen; exposition prints
 * that registry, then a second, temporary one filled from the snapshot, so the state gauges need
 * no upkeep between scrapes. The constructor binds references to families inside registry_, which
 * therefore has to stay declared ahead of them in the class. Label values are drawn from small
 * fixed sets where possible, because each new value makes a new time series.
 */
#include "station/StationMetrics.h"

#include "station/Router.h"

#include "KelvarinVersion.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>

namespace kelvarin {

namespace {

// A floating-point duration keeps the fraction: 1,500,000 ns gives 0.0015, where a cast to whole
// seconds would give 0.
double seconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double>(duration).count();
}

// These strings become label values, so changing one starts a new series and breaks queries that
// use the old name. The views point at literals and stay valid for the whole run.
std::string_view rejectName(StationMetrics::Reject cause) {
    switch (cause) {
    case StationMetrics::Reject::NoCommand:
        return "no_command";
    case StationMetrics::Reject::ShortReply:
        return "short_reply";
    case StationMetrics::Reject::UnknownCommand:
        return "unknown_command";
    case StationMetrics::Reject::NoMatch:
        return "no_match";
    case StationMetrics::Reject::BadNumber:
        return "bad_number";
    case StationMetrics::Reject::CutFrame:
        return "cut_frame";
    case StationMetrics::Reject::Exception:
        return "exception";
    case StationMetrics::Reject::NoReply:
        return "no_reply";
    case StationMetrics::Reject::BadValue:
        return "bad_value";
    case StationMetrics::Reject::WrongReply:
        return "wrong_reply";
    }
    // Reached only by a value outside the cases above. Leaving out `default` lets a compiler that
    // checks switches point to an enumerator added without a name.
    return "other";
}

std::string_view outcomeName(StationMetrics::LightOutcome outcome) {
    switch (outcome) {
    case StationMetrics::LightOutcome::Sent:
        return "sent";
    case StationMetrics::LightOutcome::NotConnected:
        return "not_connected";
    case StationMetrics::LightOutcome::LineLost:
        return "line_lost";
    case StationMetrics::LightOutcome::TimedOut:
        return "timed_out";
    case StationMetrics::LightOutcome::Superseded:
        return "superseded";
    case StationMetrics::LightOutcome::Refused:
        return "refused";
    }
    return "other";
}

} // namespace

StationMetrics::StationMetrics()
    : polls_(registry_.counter("kelvarin_polls_total", "Weight queries put on the line.").get()),
      decoded_(
          registry_
              .counter("kelvarin_replies_decoded_total", "Weight replies decoded from the line.")
              .get()),
      rejected_(registry_.counter("kelvarin_frames_rejected_total",
                                  "Frames from the indicator (or answers a poll was owed) not "
                                  "taken as a weight reply, by cause.",
                                  {"cause"})),
      lineLost_(registry_
                    .counter("kelvarin_line_lost_total",
                             "Times the open serial line failed and was closed.")
                    .get()),
      reconnects_(registry_
                      .counter("kelvarin_line_reconnects_total",
                               "Times a lost serial line was opened again.")
                      .get()),
      lights_(registry_.counter("kelvarin_light_commands_total",
                                "Light state commands, by who asked and what became of them.",
                                {"source", "outcome"})),
      httpAnswers_(registry_.counter("kelvarin_http_responses_total",
                                     "HTTP answers, by path group and status code.",
                                     {"group", "code"})),
      httpDuration_(registry_.histogram(
          "kelvarin_http_request_duration_seconds",
          "Time from a request's last byte to its answer's last byte, by path group.", {"group"},
          metrics::durationBuckets())),
      journalRecords_(registry_.counter("kelvarin_journal_records_total",
                                        "Records appended to the journal of record, by result.",
                                        {"result"})),
      journalFlush_(registry_
                        .histogram("kelvarin_journal_flush_duration_seconds",
                                   "Time to append one record and write it through to the disk.",
                                   {}, metrics::durationBuckets())
                        .get()) {
    // Asks for each cause's series up front, so that it can stand at 0 before the first rejection;
    // a query for the increase then sees the step from 0 to 1. A cause added to the enum needs an
    // entry here as well as in rejectName.
    for (const Reject cause :
         {Reject::NoCommand, Reject::ShortReply, Reject::UnknownCommand, Reject::NoMatch,
          Reject::BadNumber, Reject::CutFrame, Reject::Exception, Reject::NoReply, Reject::BadValue,
          Reject::WrongReply})
        rejected_.labels({std::string(rejectName(cause))});
    journalRecords_.labels({"written"});
    journalRecords_.labels({"failed"});
}

void StationMetrics::frameRejected(Reject cause) {
    rejected_.labels({std::string(rejectName(cause))}).inc();
}

void StationMetrics::lightCommand(const QString& source, LightOutcome outcome) {
    // Keeps the part before the first space: "button 3" counts as "button", and an address after
    // "api" never becomes a label. Without a space indexOf gives -1, for which QStringView::left
    // returns the whole text, so "start-up" stays as it is.
    const QStringView kind = QStringView(source).left(source.indexOf(u' '));
    lights_.labels({kind.toString().toStdString(), std::string(outcomeName(outcome))}).inc();
}

// Maps what the line reported onto the metric's outcomes and counts through the other overload.
// Refused has no Delivery to match, so a command refused before sending has to be reported with
// its LightOutcome directly.
void StationMetrics::lightCommand(const QString& source, Delivery delivery) {
    switch (delivery) {
    case Delivery::Sent:
        return lightCommand(source, LightOutcome::Sent);
    case Delivery::NotConnected:
        return lightCommand(source, LightOutcome::NotConnected);
    case Delivery::LineLost:
        return lightCommand(source, LightOutcome::LineLost);
    case Delivery::TimedOut:
        return lightCommand(source, LightOutcome::TimedOut);
    case Delivery::Superseded:
        return lightCommand(source, LightOutcome::Superseded);
    }
    // A delivery value outside the enum is still counted, as a lost line, so that the total does
    // not miss a command.
    lightCommand(source, LightOutcome::LineLost);
}

void StationMetrics::httpAnswered(std::string_view path, int status,
                                  std::optional<std::chrono::nanoseconds> duration) {
    // The group, not the path, becomes the label: clients choose the paths, and a series for each
    // distinct one would grow without limit.
    const std::string group(pathGroup(path));
    httpAnswers_.labels({group, std::to_string(status)}).inc();
    // An answer without a duration, such as an event stream, is counted above but left out of the
    // histogram, whose count can therefore be lower than the number of answers.
    if (duration)
        httpDuration_.labels({group}).observe(seconds(*duration));
}

void StationMetrics::journalAppended(bool written, std::chrono::nanoseconds duration) {
    journalRecords_.labels({written ? "written" : "failed"}).inc();
    // Failed appends are timed too, so the histogram's count matches written and failed records
    // together.
    journalFlush_.observe(seconds(duration));
}

void StationMetrics::setSubscriberCount(std::function<int()> count) {
    // Stored without a lock, so this has to be done before another thread can call exposition. The
    // function itself runs on whichever thread scrapes.
    subscribers_ = std::move(count);
}

// Its row's group in the route table; "classic" for any other path.
std::string_view StationMetrics::pathGroup(std::string_view path) {
    // An empty path stands for a request that could not be read, and is kept apart from the
    // unlisted paths that count as "classic".
    if (path.empty())
        return "invalid";
    const Route* route = findRoute(path);
    return route ? route->group : "classic";
}

std::string StationMetrics::exposition(const StationSnapshot& s,
                                       StationSnapshot::Clock::time_point now) const {
    // The two registries are rendered separately and their texts joined, so a metric name may be
    // used in only one of them; otherwise the scrape would hold the same family twice.
    std::string text = registry_.exposition();
    // What the station is now, from the snapshot: made afresh for each scrape.
    metrics::Registry state;
    auto& line = state.gauge("kelvarin_line_state",
                             "The serial line's state: 1 for the state it is in.", {"state"});
    // Each known state gets a series on every scrape, with 1 for the match and 0 for the rest:
    // while reconnecting, the three read 0, 1, 0. A state missing from this list would show as all
    // zeros.
    for (const char* name :
         {fields::status::LineOpen, fields::status::LineReconnecting, fields::status::LineClosed})
        line.labels({name}).set(s.lineState == QLatin1StringView(name) ? 1 : 0);
    state.gauge("kelvarin_line_open", "1 while the serial line is open.")
        .get()
        .set(s.portOpen ? 1 : 0);
    // Exported even when the weight is stale, so a reader has to check kelvarin_weight_current
    // before relying on it.
    state.gauge("kelvarin_weight", "The last weight decoded, in the indicator's units.")
        .get()
        .set(s.weightValue);
    state.gauge("kelvarin_weight_current", "1 while the weight is current (see MaxAgeMs).")
        .get()
        .set(s.weightCurrent(now) ? 1 : 0);
    state.gauge("kelvarin_weight_stable", "1 while the weight is current and stable.")
        .get()
        .set(s.weightStable(now) ? 1 : 0);
    // weightAgeMs gives -1 when there is no decoded reply, which must not pass as an age: it
    // becomes NaN, while 2500 ms becomes 2.5.
    const qint64 ageMs = s.weightAgeMs(now);
    state
        .gauge("kelvarin_weight_age_seconds",
               "Seconds since the last weight reply was decoded; NaN when none was.")
        .get()
        .set(ageMs < 0 ? std::numeric_limits<double>::quiet_NaN() : double(ageMs) / 1000);
    state
        .gauge("kelvarin_journal_writable",
               "0 while the journal of record is kept and its last record failed to be written.")
        .get()
        .set(s.journalWritable ? 1 : 0);
    state.gauge("kelvarin_event_subscribers", "Clients reading the event stream /api/events.")
        .get()
        .set(subscribers_ ? subscribers_() : 0);
    // With the link off, these metrics are absent rather than 0, so that an alert on a lost broker
    // connection does not fire for a station that uses none.
    if (!s.mqtt.isEmpty()) { // the broker link is on
        state.gauge("kelvarin_mqtt_connected", "1 while connected to the MQTT broker.")
            .get()
            .set(s.mqtt.value(QStringLiteral("state")).toString() == u"connected" ? 1 : 0);
        state
            .gauge("kelvarin_mqtt_unacknowledged_records",
                   "Journal records the broker has not acknowledged yet.")
            .get()
            .set(s.mqtt.value(QStringLiteral("unacknowledged")).toDouble());
        // The registry is new for each scrape, so this counter starts at 0 and adding the running
        // total once yields that total.
        state
            .counter("kelvarin_mqtt_takeovers_total",
                     "Broker connections closed soon after they were made: most likely another "
                     "client using the station's client id.")
            .get()
            .inc(std::uint64_t(s.mqtt.value(QStringLiteral("takeovers")).toInteger()));
    }
    if (s.inputsPresent) { // the position sensors are read
        // A lost sensor reads NaN, because 0 would claim that the beam is clear. When `beams` is
        // empty, kelvarin_inputs_ok is 0 and both beams are NaN.
        const double unknown = std::numeric_limits<double>::quiet_NaN();
        state.gauge("kelvarin_inputs_ok", "1 while the position sensors are read.")
            .get()
            .set(s.beams ? 1 : 0);
        auto& beam = state.gauge("kelvarin_beam_interrupted",
                                 "1 while the beam is interrupted; NaN while not known.", {"beam"});
        beam.labels({"entry"}).set(s.beams ? double(s.beams->entry) : unknown);
        beam.labels({"exit"}).set(s.beams ? double(s.beams->exit) : unknown);
        const std::optional<bool> positioned = s.positioned(now);
        state
            .gauge("kelvarin_positioned",
                   "1 while the vehicle stands wholly on the platform; NaN while not known.")
            .get()
            .set(positioned ? double(*positioned) : unknown);
    }
    // The value is a constant 1 and the labels carry the information. The build label stays empty
    // until the snapshot has an identity.
    state
        .gauge("kelvarin_build_info",
               "The program's version and the SHA-256 of its executable, as labels.",
               {"version", "build"})
        .labels({QStringLiteral(KELVARIN_VERSION).toStdString(),
                 s.identity ? s.identity->build.toStdString() : std::string()})
        .set(1);
    text += state.exposition();
    return text;
}

} // namespace kelvarin
