#include "devices/ModbusCoilLights.h"

#include "devices/ModbusLink.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QModbusReply>
#include <QTimer>

namespace kelvarin {

ModbusCoilLights::ModbusCoilLights(const LightsSettings& settings, QObject* parent)
    : LightController(parent), settings_(settings),
      link_(new ModbusLink(settings.link, settings.timeoutMs, this)) {
    connect(link_, &ModbusLink::readyChanged, this, [this](bool ready) {
        if (ready)
            Q_EMIT reachable();
    });
    link_->start();
}

ModbusCoilLights::~ModbusCoilLights() {
    // Outcomes are not told from here: whoever listens may be half gone.
    queue_.clear();
}

bool ModbusCoilLights::ready() const {
    return link_->ready();
}

void ModbusCoilLights::send(const TrafficLightState& state, DeliveryDone done) {
    if (!ready() && queue_.empty()) {
        if (done)
            done(Delivery::NotConnected);
        return;
    }
    queue_.push_back({state, std::move(done)});
    startNext();
}

void ModbusCoilLights::startNext() {
    while (!inFlight_ && !queue_.empty()) {
        if (!ready()) {
            complete(Delivery::NotConnected);
            continue;
        }
        const CoilWrite write = coilWrite(settings_.coils, queue_.front().state);
        QModbusDataUnit unit(QModbusDataUnit::Coils, write.first, quint16(write.values.size()));
        for (qsizetype i = 0; i < write.values.size(); ++i)
            unit.setValue(i, write.values[i] ? 1 : 0);
        QModbusReply* reply = link_->client().sendWriteRequest(unit, settings_.unit);
        if (!reply) {
            complete(Delivery::LineLost);
            continue;
        }
        inFlight_ = true;
        const quint64 sequence = ++sequence_;
        const auto finished = [this, reply, sequence] {
            reply->deleteLater();
            if (!inFlight_ || sequence != sequence_)
                return; // given up by finish()
            inFlight_ = false;
            switch (reply->error()) {
            case QModbusDevice::NoError:
                complete(Delivery::Sent);
                break;
            case QModbusDevice::TimeoutError:
                complete(Delivery::TimedOut);
                break;
            default:
                complete(Delivery::LineLost);
                break;
            }
            startNext();
        };
        if (reply->isFinished())
            finished();
        else
            connect(reply, &QModbusReply::finished, this, finished);
    }
}

// The first command is done; the next is not started here, so that a caller who sends
// from `done` keeps the order.
void ModbusCoilLights::complete(Delivery delivery) {
    Command head = std::move(queue_.front());
    queue_.pop_front();
    if (head.done)
        head.done(delivery);
}

void ModbusCoilLights::finish() {
    // Each command waits at most its time-out (plus slack for the link to tell it); the
    // replies arrive through the event loop, so the wait runs one, for this object only.
    const int perCommandMs = settings_.timeoutMs + 250;
    QDeadlineTimer deadline(qint64(perCommandMs) * qint64(queue_.size() + 1));
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    connect(&tick, &QTimer::timeout, &loop, [&] {
        if (queue_.empty() || deadline.hasExpired())
            loop.quit();
    });
    if (queue_.empty())
        return;
    tick.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    while (!queue_.empty()) // given up: the board did not answer in time
        complete(Delivery::TimedOut);
    inFlight_ = false;
}

} // namespace kelvarin

// Compiled here rather than beside the station's meta-object code.
#include "moc_ModbusCoilLights.cpp"
