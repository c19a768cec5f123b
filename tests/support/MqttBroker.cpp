/*
 * Runs the mosquitto command line programs as child processes: a broker on loopback with its files
 * in a folder of its own, a subscriber whose printed lines become messages, and a one-shot
 * publisher. The subscriber has no thread; its output is taken in only when messages() runs, which
 * waitFor(), last() and stop() do themselves. What it heard stays in messages_ when it is stopped
 * and started again.
 */
#include "support/MqttBroker.h"

#include "support/RawHttp.h"
#include "support/StationHttp.h"

#include <QDeadlineTimer>
#include <QFile>
#include <pwd.h>
#include <unistd.h>

namespace kelvarin::test {

// The port is picked once, so a broker stopped and started again comes back at the same address,
// with its persistent state in the same folder.
MqttBroker::MqttBroker() : port_(freePort()) {}

MqttBroker::~MqttBroker() {
    stop();
}

bool MqttBroker::start() {
    // Started as root, the broker would change to the user "mosquitto", which cannot write
    // the test's folder: it runs as whoever runs the test.
    const passwd* user = ::getpwuid(::geteuid());
    // extra_ comes last, after the listener line, and must hold complete configuration lines of
    // its own.
    QByteArray config =
        "listener " + QByteArray::number(port_) + " 127.0.0.1\n" + "allow_anonymous " +
        (anonymous_ ? "true" : "false") + "\n" + "persistence true\n" + "persistence_location " +
        QFile::encodeName(dir_.path()) + "/\n" + "user " +
        QByteArray(user ? user->pw_name : "root") + "\n" + "log_dest file " +
        QFile::encodeName(dir_.filePath("broker.log")) + "\n" + "log_type all\n" + extra_;
    QFile file(dir_.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(config);
    file.close();
    process_.setProgram(QStringLiteral("mosquitto"));
    process_.setArguments({QStringLiteral("-c"), file.fileName()});
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start();
    // A started process is not yet a listening one; clients may connect only after the port
    // answers. On failure both outputs are printed, since an error met before the log file opens
    // reaches only the console.
    if (!process_.waitForStarted(5000) || !waitListening(port_, 10s)) {
        qWarning("mosquitto did not start: %s %s", process_.readAll().constData(),
                 log().constData());
        return false;
    }
    return true;
}

void MqttBroker::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    // An orderly end comes first, because mosquitto saves its persistent state on exit; a kill
    // would lose what it had not yet written.
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

QByteArray MqttBroker::log() const {
    QFile file(dir_.filePath(QStringLiteral("broker.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

MqttSubscriber::MqttSubscriber(quint16 port, const QString& filter, const QString& clientId,
                               const QStringList& extraArguments) {
    // With -v each line carries the topic before the payload, which messages() relies on.
    arguments_ = {QStringLiteral("-h"),  QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                  QString::number(port), QStringLiteral("-t"),        filter,
                  QStringLiteral("-q"),  QStringLiteral("1"),         QStringLiteral("-v")};
    // With -c and a fixed id the broker keeps the session while the subscriber is away, and hands
    // over the QoS 1 messages it missed.
    if (!clientId.isEmpty())
        arguments_ << QStringLiteral("-c") << QStringLiteral("-i") << clientId;
    arguments_ << extraArguments;
}

MqttSubscriber::~MqttSubscriber() {
    stop();
}

bool MqttSubscriber::start() {
    // Half a line left from an earlier run must not be joined to the first line of this one.
    partial_.clear();
    process_.setProgram(QStringLiteral("mosquitto_sub"));
    process_.setArguments(arguments_);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    return process_.waitForStarted(5000);
}

void MqttSubscriber::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
    messages();
}

const QList<MqttMessage>& MqttSubscriber::messages() {
    partial_ += process_.readAllStandardOutput();
    qsizetype end;
    // Only whole lines are taken; the rest waits in partial_. The split is at the first space, so
    // "a/b 1 2" gives topic "a/b" and payload "1 2". Topics must therefore hold no space and
    // payloads no line break.
    while ((end = partial_.indexOf('\n')) >= 0) {
        const QByteArray line = partial_.left(end);
        partial_.remove(0, end + 1);
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            messages_ << MqttMessage{QString::fromUtf8(line), {}};
        else
            messages_ << MqttMessage{QString::fromUtf8(line.left(space)), line.mid(space + 1)};
    }
    return messages_;
}

std::optional<QByteArray>
MqttSubscriber::waitFor(const QString& topic, const std::function<bool(const QByteArray&)>& test,
                        int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // Messages before from_ do not count. `looked` moves on so that each message is tested once
    // per call, but from_ stays, so a second call can return the same message again.
    qsizetype looked = from_;
    do {
        const QList<MqttMessage>& heard = messages();
        for (; looked < heard.size(); ++looked) {
            if (heard[looked].topic == topic && test(heard[looked].payload))
                return heard[looked].payload;
        }
        process_.waitForReadyRead(100);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

// Searches from the newest message back and, unlike waitFor(), ignores from_ and does not wait.
std::optional<QByteArray> MqttSubscriber::last(const QString& topic) {
    const QList<MqttMessage>& heard = messages();
    for (auto it = heard.rbegin(); it != heard.rend(); ++it) {
        if (it->topic == topic)
            return it->payload;
    }
    return std::nullopt;
}

// With QoS 1 the publisher ends after the broker has acknowledged the message, so true means more
// than that it was sent. The payload passes through QString as an argument and must be UTF-8 text.
bool mqttPublish(quint16 port, const QString& topic, const QByteArray& payload,
                 const QStringList& extraArguments) {
    QProcess pub;
    pub.setProgram(QStringLiteral("mosquitto_pub"));
    pub.setArguments(QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                 QStringLiteral("-p"), QString::number(port), QStringLiteral("-t"),
                                 topic, QStringLiteral("-q"), QStringLiteral("1"),
                                 QStringLiteral("-m"), QString::fromUtf8(payload)} +
                     extraArguments);
    pub.setProcessChannelMode(QProcess::ForwardedChannels);
    pub.start();
    return pub.waitForFinished(10000) && pub.exitStatus() == QProcess::NormalExit &&
           pub.exitCode() == 0;
}

} // namespace kelvarin::test
