/*
 * Joins the station to its MQTT broker: status, identity and journal records go out, light
 * commands come in and are answered. The constructor wires link, throttle and feed together and
 * start() opens the link; from then on the link's signals drive much of the work. A new connection
 * publishes identity and status afresh and lets the feed resume, while a command passes a chain of
 * checks in onMessage before it reaches the lights hook, and answer() reports the outcome. The
 * status object is kept under a mutex, so that other threads can read it.
 */
#include "broker/StationBroker.h"

#include "broker/BrokerSchema.h"
#include "broker/JournalFeed.h"
#include "broker/StatusThrottle.h"
#include "journal/JournalKey.h"

#include <QJsonDocument>
#include <QPointer>

namespace kelvarin {

namespace {

// What counts as a change of the status: all of it but the age of the weight's reading, the
// reading's number and the last event's number, which move with every poll whether or not
// the weight did. Left in, they would keep the throttle busy with every poll, and a real
// change would wait up to an interval behind one.
QByteArray statusChangeKey(QJsonObject status) {
    using namespace schema::status;
    // toObject() gives a copy, so the trimmed weight has to be put back below. The status itself
    // is taken by value, and the caller still sends the full one.
    QJsonObject weight = status.value(QLatin1String(Weight)).toObject();
    weight.remove(QLatin1String(WeightAgeMs));
    weight.remove(QLatin1String(WeightSeq));
    status.insert(QLatin1String(Weight), weight);
    status.remove(QLatin1String(EventId));
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

} // namespace

StationBroker::StationBroker(const BrokerSettings& settings, Hooks hooks, QObject* parent)
    : QObject(parent), settings_(settings), hooks_(std::move(hooks)),
      prefix_(settings.topicPrefix()), link_(new BrokerLink(this)) {
    throttle_ = new StatusThrottle(
        std::chrono::milliseconds(StatusIntervalMs),
        [this](const QByteArray& json) {
            link_->publish(topic(schema::topic::Status), json, 0, true);
        },
        this);
    // Read from hooks_, as the parameter was moved from above.
    if (!hooks_.journalDir.isEmpty()) {
        feed_ = new JournalFeed(
            hooks_.journalDir,
            [this](const QByteArray& line) {
                return link_->publish(topic(schema::topic::Journal), line, 1, false);
            },
            this);
        connect(feed_, &JournalFeed::progress, this, [this] { updateStatusObject(); });
        // The id delivered here is the one publish returned to the feed above, by which the feed
        // finds the record.
        connect(link_, &BrokerLink::delivered, feed_, &JournalFeed::delivered);
    }
    if (settings_.commands) {
        if (settings_.commandKeyFile.isEmpty()) {
            commandsError_ = QStringLiteral("[Mqtt] CommandKey is needed with Commands=1");
        } else {
            const JournalKeyRead key =
                readKeyFile(settings_.commandKeyFile, QStringLiteral("command key file"));
            commandsError_ = key.error;
            commandKey_ = key.key;
        }
        // Completes the reason given above, such as "[Mqtt] CommandKey is needed with Commands=1:
        // light commands over MQTT are not taken". guard_ exists only with Commands=1 and a key,
        // which onStateChanged and onMessage rely on.
        if (commandKey_.isEmpty())
            commandsError_ += QStringLiteral(": light commands over MQTT are not taken");
        else
            guard_.emplace(commandKey_, std::chrono::seconds(settings_.commandMaxAgeS));
    }
    connect(link_, &BrokerLink::stateChanged, this, &StationBroker::onStateChanged);
    connect(link_, &BrokerLink::messageReceived, this, &StationBroker::onMessage);
    updateStatusObject();
}

StationBroker::~StationBroker() {
    // Stopped while the members still live: link_ is a child object and is deleted only in
    // QObject's destructor, after hooks_ and settings_ are gone.
    stop();
}

void StationBroker::start() {
    BrokerLink::Options options;
    options.host = settings_.host;
    options.port = settings_.port;
    options.keepAliveS = settings_.keepAliveS;
    options.user = settings_.user;
    options.password = settings_.password;
    options.tls = settings_.tls;
    options.caFile = settings_.caFile;
    // Must differ between stations: an MQTT broker drops the client that holds an id when another
    // connects with the same one.
    options.clientId = QStringLiteral("kelvarin/%1/%2").arg(settings_.site, settings_.station);
    options.willTopic = topic(schema::topic::Online);
    if (!commandsError_.isEmpty() && hooks_.log)
        hooks_.log(QStringLiteral("MQTT: ") + commandsError_);
    if (!link_->start(options) && hooks_.log)
        hooks_.log(QStringLiteral("MQTT: не запущен: ") + link_->lastError());
}

void StationBroker::stop() {
    link_->stop();
}

void StationBroker::statusChanged() {
    // Nothing is kept for later while the link is down, since onStateChanged calls this again on
    // connecting. hooks_.status is called untested below and so must be set.
    if (link_->state() != BrokerLink::State::Connected)
        return;
    const QJsonObject status = hooks_.status();
    throttle_->offer(QJsonDocument(status).toJson(QJsonDocument::Compact), statusChangeKey(status));
}

void StationBroker::journalAppended(std::optional<std::uint64_t> seq) {
    if (feed_)
        feed_->recordAppended(seq);
}

void StationBroker::onStateChanged(BrokerLink::State state) {
    const QString broker = settings_.brokerText();
    if (hooks_.log) {
        switch (state) {
        case BrokerLink::State::Off:
            hooks_.log(QStringLiteral("MQTT: остановлен"));
            break;
        case BrokerLink::State::Connecting:
            hooks_.log(QStringLiteral("MQTT: подключение к ") + broker);
            break;
        case BrokerLink::State::Connected:
            hooks_.log(QStringLiteral("MQTT: связь установлена с ") + broker);
            break;
        case BrokerLink::State::Disconnected:
            hooks_.log(QStringLiteral("MQTT: нет связи с ") + broker + QStringLiteral(": ") +
                       link_->lastError());
            break;
        }
    }
    updateStatusObject(); // the status published now already tells of the link
    if (state == BrokerLink::State::Connected) {
        if (const QJsonObject identity = hooks_.identity ? hooks_.identity() : QJsonObject();
            !identity.isEmpty())
            link_->publish(topic(schema::topic::Identity),
                           QJsonDocument(identity).toJson(QJsonDocument::Compact), 1, true);
        // Commands=1 without a key: the command topic is not even heard (fail closed).
        if (!settings_.commands || guard_)
            link_->subscribe(topic(schema::topic::LightsCommand), 1);
        // Without the reset an unchanged status would be dropped as already sent, and none would
        // go out on the new connection.
        throttle_->reset();
        statusChanged();
        if (feed_)
            feed_->linkUp();
    } else if (feed_) {
        // Connecting and Off come here as well as Disconnected, so linkDown can be called several
        // times in a row.
        feed_->linkDown();
    }
}

// A command is carried out only when it is sent now (a retained one would act again at
// every reconnect), Commands=1, and it parses strictly; every other one is answered with
// why, and nothing reaches the lights. As for HTTP's writes, a refused command leaves its
// trace (in the station's own words: the payload's are the sender's), and once the
// throttle holds, every command is answered 429 whatever it is.
void StationBroker::onMessage(const QString& t, const QByteArray& payload, bool retained) {
    if (t != topic(schema::topic::LightsCommand))
        return;
    const ParsedLightsCommand parsed = parseLightsCommand(payload);
    const auto refuse = [this, &parsed](int status, const QString& error, const QString& cause) {
        // The hook gets a short cause, as in "400 malformed command", while the parser's detailed
        // error goes to the sender. The false keeps these refusals from counting as bad
        // signatures.
        if (hooks_.refused)
            hooks_.refused(QString::number(status) + u' ' + cause, false);
        answer(parsed.id, status, error);
    };
    if (retained) {
        const QString why = QStringLiteral("retained commands are not carried out");
        refuse(400, why, why);
        return;
    }
    // Reached because onStateChanged subscribes with Commands=0 too, so that a sender is told 403
    // instead of hearing nothing.
    if (!settings_.commands) {
        refuse(403, QStringLiteral("light commands over MQTT are off (Commands=0)"),
               QStringLiteral("commands off"));
        return;
    }
    if (!guard_) {
        answer(parsed.id, 503, QStringLiteral("the station has no command key"));
        return;
    }
    // Asked before the signature is checked, so guard_ does no work while the throttle holds.
    if (hooks_.throttled && hooks_.throttled()) {
        refuse(429, QStringLiteral("too many bad signatures: try again later"),
               QStringLiteral("too many bad signatures"));
        return;
    }
    if (!parsed.command) {
        refuse(400, parsed.error, QStringLiteral("malformed command"));
        return;
    }
    const LightsCommand& c = *parsed.command;
    const CommandGuard::Verdict verdict =
        guard_->check(topic(schema::topic::LightsCommand), c.id, c.time, c.state, c.mac,
                      QDateTime::currentDateTimeUtc());
    if (!verdict.ok()) {
        // Not through refuse(): a 401 has to count as a bad signature, while other verdicts, such
        // as an expired command, do not.
        if (hooks_.refused)
            hooks_.refused(QString::number(verdict.status) + u' ' + verdict.error,
                           verdict.status == 401);
        answer(parsed.id, verdict.status, verdict.error);
        return;
    }
    if (!hooks_.lights) {
        answer(parsed.id, 503, QStringLiteral("the station takes no commands"));
        return;
    }
    // The outcome may come after onMessage has returned, when parsed is gone and perhaps the
    // broker too; hence the copied id and the QPointer. The test of self holds only on the
    // broker's own thread.
    const QString id = parsed.command->id;
    hooks_.lights(*parsed.command, [self = QPointer(this), id](int status, QString error) {
        if (self)
            self->answer(id, status, status == 200 ? QString() : error);
    });
}

void StationBroker::answer(const QString& id, int status, const QString& error) {
    const QString resultTopic = topic(schema::topic::LightsResult);
    // Not retained, so that a later subscriber is not handed an old result.
    link_->publish(resultTopic,
                   lightsCommandResult(resultTopic, id, status, error, commandKey_,
                                       QDateTime::currentDateTimeUtc()),
                   1, false);
}

void StationBroker::updateStatusObject() {
    QJsonObject object{
        {QStringLiteral("state"), brokerStateName(link_->state())},
        {QStringLiteral("broker"), settings_.brokerText()},
        {QStringLiteral("topic"), prefix_},
        {QStringLiteral("lastError"), link_->lastError()},
        {QStringLiteral("takeovers"), link_->takeovers()},
        {QStringLiteral("unacknowledged"), feed_ ? qint64(feed_->unacknowledged()) : 0},
    };
    if (!commandsError_.isEmpty())
        object.insert(QStringLiteral("commandsError"), commandsError_);
    {
        const std::lock_guard lock(statusMutex_);
        if (object == statusObject_)
            return;
        statusObject_ = std::move(object);
    }
    // Emitted with the lock released: std::mutex is not recursive, and a directly connected slot
    // that calls statusObject() would block on it.
    Q_EMIT statusObjectChanged();
}

QJsonObject StationBroker::statusObject() const {
    const std::lock_guard lock(statusMutex_);
    return statusObject_;
}

} // namespace kelvarin
