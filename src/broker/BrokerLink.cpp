/*
 * Runs an MQTT client on a background thread and hands what happens there to a QObject on another
 * thread. BrokerLink::start sets up a mosquitto client and starts Loop::run, which connects, pumps
 * the network and tries again after a failure. The library's callbacks fire inside that pumping
 * and post queued calls, which end in linkUp, linkDown or a signal on the link's thread. publish
 * and subscribe go the other way, straight into the library. stop ends the thread before it
 * destroys the client, and start goes through stop first.
 */
#include "broker/BrokerLink.h"

#include <mosquitto.h>

#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace kelvarin {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int LoopWaitMs = 250;
// A connection that lasted this long was no takeover: a drop after it retries soon.
constexpr std::chrono::seconds StableConnection{30};
constexpr auto StopWait = 1s; // how long a clean stop waits for its `false` to be taken

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

// The library's side: runs on its own thread and reaches the link only through queued
// calls. Everything here but `stopping` and the condition is the thread's alone while it
// runs.
struct BrokerLink::Loop {
    BrokerLink* link;
    Options options;
    mosquitto* mosq = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable wake;

    bool connected = false;
    QString refusal;  // the broker's answer to a refused connection
    QString tlsError; // what the TLS library said of the last handshake
    int stopMid = -1;
    std::atomic<bool> stopDelivered{false};

    explicit Loop(BrokerLink* l, Options o) : link(l), options(std::move(o)) {}

    // `link` is the context object, so the call runs on its thread, and Qt drops calls still
    // queued when it is destroyed. Callers capture `link` and copies, not the Loop, which may be
    // gone by the time the call runs.
    template <typename F> void post(F&& f) {
        QMetaObject::invokeMethod(link, std::forward<F>(f), Qt::QueuedConnection);
    }

    void run();
    // True when the whole delay has passed and another try is due, false as soon as a stop is
    // asked for. The predicate also catches a stop set before the wait began.
    bool waitRetry(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, delay, [this] { return stopping.load(); });
    }
    QString describe(int rc, int systemError) const;
    void cleanStop();

    static void onConnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onLog(mosquitto*, void* self, int level, const char* text);
};

void BrokerLink::Loop::onConnect(mosquitto* mosq, void* self, int rc) {
    auto* loop = static_cast<Loop*>(self);
    if (rc != 0) {
        loop->refusal = QString::fromUtf8(mosquitto_connack_string(rc));
        return;
    }
    loop->connected = true;
    const QByteArray will = loop->options.willTopic.toUtf8();
    mosquitto_publish(mosq, nullptr, will.constData(), 4, "true", 1, true);
    loop->post([link = loop->link] { link->linkUp(); });
}

void BrokerLink::Loop::onPublish(mosquitto*, void* self, int mid) {
    auto* loop = static_cast<Loop*>(self);
    if (mid == loop->stopMid)
        loop->stopDelivered = true;
    // Passes on every id, that of the `true` sent by onConnect included, so a receiver must ignore
    // ids it does not know. Being queued, the signal cannot overtake a publish call still running
    // on the link's thread.
    loop->post([link = loop->link, mid] { Q_EMIT link->delivered(mid); });
}

void BrokerLink::Loop::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* loop = static_cast<Loop*>(self);
    // The library frees the message once the callback returns, so topic and payload are copied
    // before they are queued.
    QString topic = QString::fromUtf8(message->topic);
    QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    loop->post(
        [link = loop->link, topic = std::move(topic), payload = std::move(payload),
         retained = message->retain] { Q_EMIT link->messageReceived(topic, payload, retained); });
}

void BrokerLink::Loop::onLog(mosquitto*, void* self, int, const char* text) {
    auto* loop = static_cast<Loop*>(self);
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
    const QString line = QString::fromUtf8(text);
    // Only the first such line of a try is kept, until run clears it. What follows the first colon
    // remains: `error:0A000086:SSL routines::certificate verify failed` in the example.
    if (loop->tlsError.isEmpty() && line.startsWith(QStringLiteral("OpenSSL Error")))
        loop->tlsError = line.mid(line.indexOf(u':') + 1).trimmed();
}

// Picks the most specific reason known: the broker's refusal, then the TLS error, then the
// system's error, then the library's general text.
QString BrokerLink::Loop::describe(int rc, int systemError) const {
    if (!refusal.isEmpty())
        return refusal;
    if (!tlsError.isEmpty())
        return QStringLiteral("TLS: ") + tlsError;
    if (rc == MOSQ_ERR_ERRNO && systemError != 0)
        return QString::fromLocal8Bit(std::strerror(systemError));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

void BrokerLink::Loop::run() {
    const QByteArray host = options.host.toUtf8();
    std::chrono::milliseconds delay = options.firstRetry;
    while (!stopping) {
        connected = false;
        refusal.clear();
        tlsError.clear();
        QString failure;
        errno = 0;
        int rc = mosquitto_connect_async(mosq, host.constData(), options.port, options.keepAliveS);
        int systemError = errno;
        bool wasConnected = false;
        Clock::time_point connectedAt;
        if (rc == MOSQ_ERR_SUCCESS) {
            const auto started = Clock::now();
            while (!stopping) {
                errno = 0;
                rc = mosquitto_loop(mosq, LoopWaitMs, 1);
                systemError = errno;
                // Noted before rc is looked at, so a connection accepted and dropped within one
                // mosquitto_loop call still counts as made.
                if (connected && !wasConnected)
                    connectedAt = Clock::now();
                wasConnected = wasConnected || connected;
                if (rc != MOSQ_ERR_SUCCESS)
                    break;
                // A broker that takes the connection and never answers it.
                if (!connected &&
                    Clock::now() - started > std::chrono::seconds(options.keepAliveS)) {
                    failure = QStringLiteral("no answer from the broker");
                    mosquitto_disconnect(mosq);
                    break;
                }
            }
        }
        if (stopping)
            break;
        if (failure.isEmpty())
            failure = describe(rc, systemError);
        // A connection the broker closes soon after taking it, again and again, is most
        // often another client connecting with our client id: each takes the other's place.
        // Only a connection that lasted starts the back-off afresh, so that the two do not
        // flap every second; the error says what is likely.
        const bool lasted = wasConnected && Clock::now() - connectedAt >= StableConnection;
        const bool takenOver = wasConnected && !lasted;
        if (takenOver)
            failure += QStringLiteral(" (closed by the broker soon after connecting: another "
                                      "client may be using this client id)");
        // A stop during the wait below must not run cleanStop on a connection already gone.
        connected = false;
        post([link = link, failure, takenOver] { link->linkDown(failure, takenOver); });
        if (lasted)
            delay = options.firstRetry;
        if (!waitRetry(delay))
            break;
        // With the default options the waits are 1, 2, 4, 8, 16 and then 30 s, as 32 is cut to 30.
        // After a connection that lasted, the next wait is 1 s again.
        delay = std::min(delay * 2, options.longestRetry);
    }
    if (connected)
        cleanStop();
}

// Publishes `false` itself because a broker discards the will on a proper disconnect. The thread
// has left run's loop by now, so mosquitto_loop is called here to send the message and receive its
// acknowledgement, for about StopWait at most.
void BrokerLink::Loop::cleanStop() {
    const QByteArray will = options.willTopic.toUtf8();
    int mid = 0;
    stopMid = -2;
    if (mosquitto_publish(mosq, &mid, will.constData(), 5, "false", 1, true) == MOSQ_ERR_SUCCESS) {
        stopMid = mid;
        const auto until = Clock::now() + StopWait;
        while (!stopDelivered && Clock::now() < until &&
               mosquitto_loop(mosq, 50, 1) == MOSQ_ERR_SUCCESS) {
        }
    }
    mosquitto_disconnect(mosq);
    mosquitto_loop(mosq, 50, 1);
}

BrokerLink::BrokerLink(QObject* parent) : QObject(parent) {}

BrokerLink::~BrokerLink() {
    stop();
}

bool BrokerLink::start(const Options& options) {
    stop();
    initLibrary();
    auto loop = std::make_unique<Loop>(this, options);
    if (options.persistentSession && options.clientId.isEmpty()) {
        lastError_ = QStringLiteral("a persistent session needs a client id");
        return false;
    }
    const QByteArray clientId = options.clientId.toUtf8();
    // Without a client id the library makes one up, which it allows only for a clean session; the
    // check above rules out the other case.
    loop->mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(),
                               !options.persistentSession, loop.get());
    // Loop does not free its client, so a failed start has to. loop_ is still empty then and the
    // state stays Off.
    auto fail = [this, &loop](const QString& error) {
        if (loop->mosq)
            mosquitto_destroy(loop->mosq);
        lastError_ = error;
        return false;
    };
    if (!loop->mosq)
        return fail(QStringLiteral("the MQTT client cannot be made"));
    // Needed because publish and subscribe run on the caller's thread while the Loop's own thread
    // is inside mosquitto_loop.
    mosquitto_threaded_set(loop->mosq, true);
    mosquitto_connect_callback_set(loop->mosq, &Loop::onConnect);
    mosquitto_publish_callback_set(loop->mosq, &Loop::onPublish);
    mosquitto_message_callback_set(loop->mosq, &Loop::onMessage);
    mosquitto_log_callback_set(loop->mosq, &Loop::onLog);
    const QByteArray will = options.willTopic.toUtf8();
    if (mosquitto_will_set(loop->mosq, will.constData(), 5, "false", 1, true) != MOSQ_ERR_SUCCESS)
        return fail(QStringLiteral("the will topic cannot be used"));
    if (!options.user.isEmpty()) {
        const QByteArray user = options.user.toUtf8();
        const QByteArray password = options.password.toUtf8();
        mosquitto_username_pw_set(loop->mosq, user.constData(),
                                  options.password.isEmpty() ? nullptr : password.constData());
    }
    if (options.tls) {
        const QByteArray ca = options.caFile.toLocal8Bit();
        if (mosquitto_tls_set(loop->mosq, ca.constData(), nullptr, nullptr, nullptr, nullptr) !=
            MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("CA file cannot be read: ") + options.caFile);
        mosquitto_tls_opts_set(loop->mosq, 1, nullptr, nullptr); // verify the broker
        mosquitto_tls_insecure_set(loop->mosq, false);           // and its host name
    }
    lastError_.clear();
    loop_ = std::move(loop);
    setState(State::Connecting);
    loop_->thread = std::thread([l = loop_.get()] { l->run(); });
    return true;
}

void BrokerLink::stop() {
    if (!loop_)
        return;
    {
        // Under the mutex, the flag cannot change between waitRetry's test of it and its going to
        // sleep, which would lose the wake-up.
        const std::lock_guard lock(loop_->mutex);
        loop_->stopping = true;
    }
    loop_->wake.notify_all();
    // The thread uses the client until run returns, cleanStop included, so it must end before the
    // client is destroyed.
    loop_->thread.join();
    mosquitto_destroy(loop_->mosq);
    loop_.reset();
    setState(State::Off);
}

int BrokerLink::publish(const QString& topic, const QByteArray& payload, int qos, bool retain) {
    if (state_ != State::Connected)
        return -1;
    int mid = 0;
    const QByteArray t = topic.toUtf8();
    const int rc = mosquitto_publish(loop_->mosq, &mid, t.constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
    return qos == 0 ? 0 : mid;
}

bool BrokerLink::subscribe(const QString& topic, int qos) {
    if (state_ != State::Connected)
        return false;
    const QByteArray t = topic.toUtf8();
    return mosquitto_subscribe(loop_->mosq, nullptr, t.constData(), qos) == MOSQ_ERR_SUCCESS;
}

void BrokerLink::linkUp() {
    // A call queued before stop can arrive after it, when there is no Loop left.
    if (!loop_)
        return;
    lastError_.clear();
    setState(State::Connected);
}

void BrokerLink::linkDown(const QString& error, bool takenOver) {
    if (!loop_)
        return;
    lastError_ = error;
    if (takenOver)
        ++takeovers_;
    setState(State::Disconnected);
}

void BrokerLink::setState(State state) {
    // Failed retries in a row stay in Disconnected, so they change lastError without another
    // stateChanged.
    if (state == state_)
        return;
    state_ = state;
    Q_EMIT stateChanged(state);
}

QString brokerStateName(BrokerLink::State state) {
    switch (state) {
    case BrokerLink::State::Off:
        return QStringLiteral("off");
    case BrokerLink::State::Connecting:
        return QStringLiteral("connecting");
    case BrokerLink::State::Connected:
        return QStringLiteral("connected");
    case BrokerLink::State::Disconnected:
        return QStringLiteral("disconnected");
    }
    return {};
}

} // namespace kelvarin
