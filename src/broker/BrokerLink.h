#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

namespace kelvarin {

// The station's connection to an MQTT broker, through libmosquitto. The library runs on a
// thread of this object's own, which never touches anything else: what it hears reaches
// this object's thread (the main thread) as queued calls, and is told by signals there.
//
// The link connects in the background, keeps a last will (`false`, retained, on the will
// topic) and publishes `true` there (retained) on every connection, `false` on a clean
// stop. A lost or failed connection is tried again after 1 s, doubling to 30 s, and back to
// 1 s once a connection was made. With TLS the broker's certificate must chain to the CA
// file and name the host; there is no fall-back to plain text.
//
// A persistent session (`persistentSession`, with a client id that stays the same from one
// run to the next) has the broker keep the link's subscriptions, and the QoS 1 messages
// meant for it while it is away, until it comes back; a clean session starts empty.
class BrokerLink : public QObject {
    Q_OBJECT
public:
    enum class State {
        Off,          // not started, or stopped
        Connecting,   // started, no connection made yet, no failure yet
        Connected,    // the broker accepted the connection
        Disconnected, // the last try failed or the connection was lost; trying again
    };
    Q_ENUM(State)

    struct Options {
        QString host;
        int port = 1883;
        int keepAliveS = 15;
        QString user;
        QString password;
        bool tls = false;
        QString caFile;
        QString clientId; // required with a persistent session
        bool persistentSession = false;
        QString willTopic; // "online"
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds longestRetry{30000};
    };

    explicit BrokerLink(QObject* parent = nullptr);
    ~BrokerLink() override; // a clean stop

    // Starts connecting; false (with lastError) when the options cannot be used at all.
    bool start(const Options& options);
    // Publishes `false` on the will topic while connected (waiting up to a second for the
    // broker to take it), disconnects and ends the library's thread.
    void stop();

    State state() const { return state_; }
    // Why the last connection failed or ended; empty when none did.
    QString lastError() const { return lastError_; }
    // Connections the broker closed soon after taking them (most likely another client
    // with this client id), since the program started.
    qint64 takeovers() const { return takeovers_; }

    // Publishes while connected: the message id (QoS 1: `delivered` tells when the broker
    // has it; QoS 0: 0); -1 when not connected or the library refused.
    int publish(const QString& topic, const QByteArray& payload, int qos, bool retain);
    bool subscribe(const QString& topic, int qos);

Q_SIGNALS:
    void stateChanged(kelvarin::BrokerLink::State state);
    void delivered(int messageId);
    // `retained`: a message the broker kept, not one sent now.
    void messageReceived(const QString& topic, const QByteArray& payload, bool retained);

private:
    struct Loop;
    void linkUp();
    void linkDown(const QString& error, bool takenOver);
    void setState(State state);

    std::unique_ptr<Loop> loop_;
    State state_ = State::Off;
    QString lastError_;
    qint64 takeovers_ = 0;
};

// "off", "connecting", "connected", "disconnected".
QString brokerStateName(BrokerLink::State state);

} // namespace kelvarin
