#pragma once

// A real Mosquitto broker and its command-line clients for the tests: a broker on a free
// loopback port with a configuration of the test's own, a subscriber that collects what it
// hears, and one-shot publishes.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace kelvarin::test {

class MqttBroker {
public:
    MqttBroker();
    ~MqttBroker();

    quint16 port() const { return port_; }
    QString dir() const { return dir_.path(); }
    // Further lines of the configuration (TLS, a password file); the listener line, the
    // persistence folder and the user to run as are written by start().
    void setExtraConfig(const QByteArray& lines) { extra_ = lines; }
    void setAnonymous(bool allowed) { anonymous_ = allowed; }

    // Starts the broker and waits until it listens; false (with its log as a warning) when
    // it did not.
    bool start();
    // SIGTERM: the broker saves its persistent sessions and ends.
    void stop();
    bool running() const { return process_.state() != QProcess::NotRunning; }
    QByteArray log() const;

private:
    QTemporaryDir dir_;
    quint16 port_;
    QByteArray extra_;
    bool anonymous_ = true;
    QProcess process_;
};

struct MqttMessage {
    QString topic;
    QByteArray payload;
};

// mosquitto_sub on a topic filter, QoS 1, printing "topic payload" lines. With a client id
// its session is persistent: messages published while it is away wait for it at the broker.
class MqttSubscriber {
public:
    MqttSubscriber(quint16 port, const QString& filter, const QString& clientId = {},
                   const QStringList& extraArguments = {});
    ~MqttSubscriber();
    bool start();
    void stop();
    // Everything heard so far (reads what arrived).
    const QList<MqttMessage>& messages();
    // From now on waitFor looks only at messages heard after this.
    void mark() { from_ = messages().size(); }
    // Waits until a message on `topic` (since the mark) satisfies `test`; its payload, or
    // nothing.
    std::optional<QByteArray> waitFor(const QString& topic,
                                      const std::function<bool(const QByteArray&)>& test,
                                      int timeoutMs = 10000);
    // The last payload heard on `topic`.
    std::optional<QByteArray> last(const QString& topic);

private:
    QStringList arguments_;
    QProcess process_;
    QByteArray partial_;
    QList<MqttMessage> messages_;
    qsizetype from_ = 0;
};

// mosquitto_pub, QoS 1; false when it failed.
bool mqttPublish(quint16 port, const QString& topic, const QByteArray& payload,
                 const QStringList& extraArguments = {});

} // namespace kelvarin::test
