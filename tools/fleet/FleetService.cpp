/*
 * Connects the broker's messages, the stations' journal copies and the HTTP server around one
 * FleetBoard. A message enters through takeMessage(), is filtered, updates the board and, when
 * something changed, goes out to browsers as a station event through announce(). An HTTP request
 * enters through serve(), which answers from the board or a weighing index, or sends a signed
 * light command. Such a command waits in pending_ until takeResult() or its timer ends it,
 * whichever comes first. Copies and indexes are opened on first need and then kept.
 */
#include "FleetService.h"

#include "broker/BrokerSchema.h"
#include "broker/CommandSignature.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace kelvarin::fleet {

namespace {

HttpLimits fleetLimits() {
    HttpLimits limits;
    // Many stations publish often: a browser may fall behind a little longer before it is
    // dropped, and one that reconnects finds more of what it missed.
    limits.eventRing = 20000;
    limits.subscriberBufferBytes = 1024 * 1024;
    return limits;
}

// Log lines about outside stations and refused messages stop after this many: a publisher
// making up names cannot flood the log either.
constexpr qsizetype MaxTold = 100;

// Does not copy: the bytes must outlive the call that takes the view. In announce() the temporary
// JSON lives until publishEvent() returns.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

} // namespace

// Site and station names come from topics and become folders under the copies directory.
// Separators, the colon, "." and ".." are refused because they would lead to another place than
// one folder of that name: "north" passes, "a/b" and ".." do not.
bool usableFolderName(const QString& name) {
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// The members below read options_, since the parameter has been moved from. The seconds are
// widened to qint64 before the multiplication, so 10 s becomes 10000 ms and a large setting does
// not overflow an int.
FleetService::FleetService(ServiceOptions options, Publish publish, QObject* parent)
    : QObject(parent), options_(std::move(options)), publish_(std::move(publish)),
      board_(BoardOptions{qint64(options_.settings.staleAfterS) * 1000, 10}),
      browser_(BrowserRules::forThisMachine(options_.settings.allowHost)),
      http_(std::make_unique<HttpServer>(this, fleetLimits())),
      allowed_(options_.settings.allowStations) {
    http_->setPort(options_.settings.netPort);
    http_->setBindAddress(options_.settings.bind);
    http_->setOptions(fleetHttpOptions());
    // This runs on the I/O thread, so it uses browser_ alone and stays away from the board, the
    // copies and the pending commands.
    http_->onRead = [this](const HttpRequestInfo& request) {
        return answerWithoutBoard(request, browser_);
    };
    http_->onCommandGet = [this](const HttpRequestInfo& request, const HttpReply& reply) {
        serve(request, reply);
    };
    tick_.setInterval(options_.tickInterval);
    connect(&tick_, &QTimer::timeout, this, [this] {
        for (const StationId& id : board_.tick(QDateTime::currentDateTimeUtc()))
            announce(id);
        for (const JournalRecord& record : refusals_.due())
            logRefusal(record);
    });
}

// The server's callbacks and the timers hold this object, so they are stopped before its members
// go. After an earlier stop() the pending commands are already gone.
FleetService::~FleetService() {
    stop();
}

void FleetService::start() {
    http_->start();
    tick_.start();
}

void FleetService::stop() {
    tick_.stop();
    // The server stops before the pending commands are dropped, so no new one can be added behind
    // the loop. endCommand() erases its entry, which ends the loop; the returned replies are
    // discarded unanswered.
    http_->stop();
    // Requests still waiting for a result: their connections are closed with the server.
    while (!pending_.empty())
        endCommand(pending_.begin());
    // Refusals counted but not yet due would otherwise be lost with the program.
    for (const JournalRecord& record : refusals_.flush())
        logRefusal(record);
}

void FleetService::logRefusal(const JournalRecord& record) {
    // Kept in a local because get_if returns a pointer into it. A record without a count, or with
    // a count of 1, gets no suffix; a count of 5 adds ", 5 times in a minute".
    const JournalFact count = record.facts.value(QStringLiteral("count"));
    const qint64* n = std::get_if<qint64>(&count);
    Q_EMIT logLine(QStringLiteral("Lights: refused %1 (%2)").arg(record.detail, record.source) +
                   (n && *n > 1 ? QStringLiteral(", %1 times in a minute").arg(*n) : QString()));
}

void FleetService::setBrokerConnected(bool connected) {
    // Only a real change becomes an event; a repeated report of the same state is dropped.
    if (connected == brokerConnected_)
        return;
    brokerConnected_ = connected;
    http_->publishEvent("broker", connected ? R"({"connected":true})" : R"({"connected":false})");
}

void FleetService::announce(const StationId& id) {
    if (const StationState* s = board_.find(id))
        http_->publishEvent("station", view(stationJson(*s)));
}

// The order of the checks matters: topic, allow list, station limit, then the payload. The board
// creates a station at its first update, so a message turned away at any of these leaves no entry
// behind.
void FleetService::takeMessage(const QString& topic, const QByteArray& payload) {
    const std::optional<ParsedTopic> parsed = parseStationTopic(options_.topicRoot, topic);
    if (!parsed || parsed->topic == StationTopic::Other)
        return; // commands to the stations are nobody's business here
    if (!allowed_.allows(parsed->id)) {
        // Every message is counted, but each station is logged once, and only the first 100 of
        // them. The name is stored before the size is compared, so the hundredth line itself
        // carries the note that later ones are only counted.
        ++outsideMessages_;
        if (toldOutside_.size() < MaxTold && !toldOutside_.contains(parsed->id.key())) {
            toldOutside_.insert(parsed->id.key());
            Q_EMIT logLine(QStringLiteral("Stations: %1 is not in [Stations] Allow: not taken%2")
                               .arg(parsed->id.key().left(200),
                                    toldOutside_.size() == MaxTold
                                        ? QStringLiteral(" (further ones are only counted)")
                                        : QString()));
        }
        return;
    }
    // The limit holds back new stations only; those already on the board go on being updated when
    // it is full.
    if (!board_.find(parsed->id) && board_.stations().size() >= options_.maxStations) {
        if (!toldFull_)
            Q_EMIT logLine(QStringLiteral("Stations: %1 known already; %2 and any further "
                                          "station are not taken in")
                               .arg(options_.maxStations)
                               .arg(parsed->id.key()));
        toldFull_ = true;
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (const QString why = messageRefusal(parsed->topic, payload, now); !why.isEmpty()) {
        // Once for each station, topic and kind of cause (its first word).
        const QString told = parsed->id.key() + u' ' + QString::number(int(parsed->topic)) + u' ' +
                             why.section(u' ', 0, 0);
        if (toldRefused_.size() < MaxTold && !toldRefused_.contains(told)) {
            toldRefused_.insert(told);
            Q_EMIT logLine(QStringLiteral("Stations: a message of %1 is not taken: %2")
                               .arg(parsed->id.key(), why));
        }
        return;
    }
    switch (parsed->topic) {
    case StationTopic::Online:
        if (board_.setOnline(parsed->id, payload, now))
            announce(parsed->id);
        return;
    case StationTopic::Status:
        // An empty retained message clears the topic: nothing to show.
        if (!payload.isEmpty() && board_.setStatus(parsed->id, payload, now))
            announce(parsed->id);
        return;
    case StationTopic::Identity:
        takeIdentity(parsed->id, payload, now);
        return;
    case StationTopic::Journal:
        takeJournal(parsed->id, payload, now);
        return;
    case StationTopic::LightsResult:
        takeResult(parsed->id, payload);
        return;
    case StationTopic::Other:
        return;
    }
}

// Returns null and fills error when there is no usable copy. A failure is not remembered, so the
// next call tries to open the folder again; only an opened copy is kept, and copies_ owns it.
JournalCopy* FleetService::copyOf(const StationId& id, QString& error) {
    auto it = copies_.find(id);
    if (it != copies_.end())
        return it->second.get();
    if (!usableFolderName(id.site) || !usableFolderName(id.station)) {
        error = QStringLiteral("the name is no folder's name");
        return nullptr;
    }
    auto copy = std::make_unique<JournalCopy>(
        QDir(options_.settings.copiesDir).filePath(id.site + u'/' + id.station));
    if (!copy->open()) {
        error = copy->errorString();
        return nullptr;
    }
    return copies_.emplace(id, std::move(copy)).first->second.get();
}

void FleetService::takeJournal(const StationId& id, const QByteArray& line, const QDateTime& now) {
    QString error;
    JournalCopy* copy = copyOf(id, error);
    CopyOutcome outcome;
    if (copy) {
        outcome = copy->take(line);
    } else {
        // A copy that cannot be opened is treated like a failed write, so the board raises the
        // same CopyFailed alarm and the next record that is appended ends it.
        outcome.kind = CopyOutcome::Kind::WriteFailed;
        outcome.error = error;
    }
    if (outcome.kind != CopyOutcome::Kind::Repeat && outcome.kind != CopyOutcome::Kind::Appended)
        Q_EMIT logLine(QStringLiteral("Journal of %1: record %2 %3")
                           .arg(id.key())
                           .arg(outcome.record.seq)
                           .arg(outcome.error.isEmpty()
                                    ? QStringLiteral("does not follow the chain")
                                    : outcome.error));
    bool changed = board_.journalTaken(id, outcome, now);
    // Runs after the records are in the copy, because a first takeWeighings() reads the whole copy
    // from disk. The one announce() at the end then carries the new record and its weighing
    // together.
    if (outcome.kind == CopyOutcome::Kind::Appended && !outcome.taken.empty()) {
        takeWeighings(id, outcome.taken, now);
        changed = true;
    }
    if (changed)
        announce(id);
}

WeighingIndex* FleetService::weighingsOf(const StationId& id) {
    if (auto it = weighings_.find(id); it != weighings_.end())
        return &it->second;
    QString error;
    // The copy is fetched before weighings_[id] creates an entry. In the other order a failed open
    // would leave an empty index that later calls take for one already read.
    const JournalCopy* copy = copyOf(id, error);
    if (!copy)
        return nullptr;
    WeighingIndex& index = weighings_[id];
    for (const RegisteredWeighing& w : weighingsInCopy(copy->dir()))
        index.add(w);
    // The key is set before last() is asked for, so the board gets the last weighing with its
    // signature checked against a key already known.
    const StationState* s = board_.find(id);
    if (s && !s->publicKey.isEmpty())
        index.setPublicKey(s->publicKey);
    if (const IndexedWeighing* last = index.last())
        board_.weighingChecked(id, *last, QDateTime::currentDateTimeUtc());
    return &index;
}

void FleetService::takeWeighings(const StationId& id, const std::vector<JournalRecord>& records,
                                 const QDateTime& now) {
    // Must be asked before weighingsOf(), which creates the index. If record 41 has just been
    // appended and no index existed, the reading of the copy already brought 41 in, and the loop
    // below would add it a second time.
    const bool known = weighings_.count(id) != 0;
    WeighingIndex* index = weighingsOf(id);
    if (!index || !known)
        return; // read whole from the copy just now, these records with them
    for (const JournalRecord& record : records) {
        if (const std::optional<RegisteredWeighing> w = weighingOfRecord(record)) {
            const IndexedWeighing& entry = index->add(*w);
            if (entry.check == SignatureCheck::Bad)
                Q_EMIT logLine(QStringLiteral("Weighings of %1: the signature of weighing %2 "
                                              "does not match the station's key")
                                   .arg(id.key())
                                   .arg(w->id));
            board_.weighingChecked(id, entry, now);
        }
    }
}

void FleetService::takeIdentity(const StationId& id, const QByteArray& payload,
                                const QDateTime& now) {
    if (!board_.setIdentity(id, payload, now))
        return;
    // The board already holds the new key here, so an index built by this very call starts with
    // it. find() cannot be null, since setIdentity() has just changed the entry.
    if (WeighingIndex* index = weighingsOf(id)) {
        // The last weighing at once; the others as a search shows them.
        if (const IndexedWeighing* last = index->setPublicKey(board_.find(id)->publicKey))
            board_.weighingChecked(id, *last, now);
    }
    // Sent even when the journal copy cannot be opened: the new key alone is a change.
    announce(id);
}

void FleetService::serve(const HttpRequestInfo& request, const HttpReply& reply) {
    // Holds the board by reference and is used only within this call. The event id is read before
    // the board is turned into JSON, so a browser that follows the events from that id does not
    // miss a change made after the answer.
    const ApiContext context{
        board_,   options_.settings.writeToken, http_->lastEventId(), brokerConnected_,
        browser_, allowed_.patterns(),          outsideMessages_};
    FleetRouted routed = route(request, context);
    if (routed.search) {
        const WeighingIndex* index = weighingsOf(routed.search->id);
        reply(index
                  ? jsonAnswer(200, weighingSearchJson(*index, routed.search->query, 100))
                  : errorAnswer(503, QStringLiteral("the station's journal copy cannot be read")));
        return;
    }
    // A refusal is only logged here; its answer is sent by the branch below. refusals_ decides
    // whether a line is due now, and the timer or stop() logs what it has held back.
    if (!routed.refused.isEmpty()) {
        if (const std::optional<JournalRecord> record =
                refusals_.refused(QStringLiteral("http ") + request.peer, routed.refused))
            logRefusal(*record);
    }
    if (!routed.command) {
        reply(routed.answer);
        return;
    }
    sendCommand(*routed.command, reply);
}

// Each way out answers at most once: at once when there is no key or the publishing fails,
// otherwise when the pending entry is taken out by the result or by the timeout.
void FleetService::sendCommand(const LightsCommand& command, const HttpReply& reply) {
    if (options_.commandKey.isEmpty()) {
        reply(errorAnswer(503, QStringLiteral("no command key ([Mqtt] CommandKey): the office "
                                              "sends no light commands")));
        return;
    }
    // The random part keeps ids apart between runs, the counter within a run. A random value of
    // 0x1f and a third command give "fleet-000000000000001f-3".
    const QString id = QStringLiteral("fleet-%1-%2")
                           .arg(QRandomGenerator::system()->generate64(), 16, 16, QChar(u'0'))
                           .arg(++commandCount_);
    const QString topic = lightsCommandTopic(options_.topicRoot, command.id);
    const QString time = signatureTime(QDateTime::currentDateTimeUtc());
    // The signed text covers the topic, so the signature holds for this station alone. The id,
    // time and state sent below must be the very strings signed here, or the station cannot
    // reproduce the mac.
    const QByteArray mac =
        signatureOf(commandCanonicalText(topic, id, time, command.state), options_.commandKey);
    using namespace schema::command;
    const QJsonObject body{{QLatin1String(State), command.state},
                           {QLatin1String(Id), id},
                           {QLatin1String(Time), time},
                           {QLatin1String(Mac), QString::fromLatin1(mac)}};
    // Nothing is stored until the publishing has succeeded, so a failure leaves no pending entry
    // or timer to undo.
    if (!publish_(topic, QJsonDocument(body).toJson(QJsonDocument::Compact))) {
        reply(errorAnswer(503, QStringLiteral("the broker is not reachable")));
        return;
    }
    Q_EMIT logLine(
        QStringLiteral("Lights %1 -> %2 (command %3)").arg(command.id.key(), command.state, id));
    Pending pending{command.id, reply, new QTimer(this)};
    pending.timer->setSingleShot(true);
    // Captures the id rather than an iterator, which would dangle once a result has erased the
    // entry.
    connect(pending.timer, &QTimer::timeout, this, [this, id] {
        const auto it = pending_.find(id);
        if (it == pending_.end())
            return;
        // Copied first, because endCommand() erases the entry that it points into.
        const StationId station = it->second.id;
        const HttpReply waiting = endCommand(it);
        Q_EMIT logLine(
            QStringLiteral("Lights %1: no result for command %2").arg(station.key(), id));
        waiting(errorAnswer(504, QStringLiteral("no result from the station in time")));
    });
    // Starting before the entry is stored is fine: the timeout comes through the event loop, not
    // from within this method.
    pending.timer->start(options_.commandTimeout);
    pending_.emplace(id, std::move(pending));
}

HttpReply FleetService::endCommand(std::map<QString, Pending>::iterator it) {
    it->second.timer->stop();
    // deleteLater() and not delete, since this may run inside the timer's own timeout signal.
    it->second.timer->deleteLater();
    // The reply is copied out before the erase. The caller invokes it afterwards, when the command
    // is no longer pending and cannot be answered again.
    HttpReply reply = it->second.reply;
    pending_.erase(it);
    return reply;
}

void FleetService::takeResult(const StationId& id, const QByteArray& payload) {
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    if (!doc.isObject())
        return;
    const QJsonObject result = doc.object();
    using namespace schema::command;
    const QString commandId = result.value(QLatin1String(Id)).toString();
    const auto it = pending_.find(commandId);
    // The id alone is not enough: a result counts only on the topic of the station the command
    // went to.
    if (it == pending_.end() || it->second.id != id)
        return; // another program's command, or one answered already
    // Only the station holds the key: a result without its mac is nobody's word, and the
    // command waits on for the real one (or its time runs out).
    const QString topic = lightsResultTopic(options_.topicRoot, id);
    const QJsonValue status = result.value(QLatin1String(Status));
    // A status that is no number is refused before the signature is computed. The topic is part of
    // the signed text here too, so one station's result does not verify on another's topic.
    if (!status.isDouble() ||
        !signatureMatches(
            resultCanonicalText(topic, commandId, result.value(QLatin1String(Time)).toString(),
                                status.toInt(), result.value(QLatin1String(Error)).toString()),
            options_.commandKey, result.value(QLatin1String(Mac)).toString())) {
        Q_EMIT logLine(QStringLiteral("Lights %1: a result for command %2 with a bad signature "
                                      "is ignored")
                           .arg(id.key(), commandId));
        return;
    }
    const HttpReply waiting = endCommand(it);
    Q_EMIT logLine(QStringLiteral("Lights %1: command %2 answered %3")
                       .arg(id.key(), commandId)
                       .arg(status.toInt()));
    // Passes on the payload as the station published it; resultAnswer() takes the HTTP status from
    // it.
    waiting(resultAnswer(payload));
}

} // namespace kelvarin::fleet
