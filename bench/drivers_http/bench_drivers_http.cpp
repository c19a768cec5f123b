// Reply -> weight visible over HTTP, per indicator driver, with the real program as a
// process. See README.md.

#include "protocol/WeightReply.h"
#include "support/PtyPair.h"
#include "support/RawHttp.h"
#include "support/StationHttp.h"
#include "support/StationProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QModbusRtuSerialServer>
#include <QModbusTcpServer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::test;
using Clock = std::chrono::steady_clock;

namespace {

// Steady-clock nanoseconds: only differences between two calls mean anything. The device's stamps
// and the client thread's stamps come from this one clock, so they can be subtracted across
// threads.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The device's side of one driver, on the main thread: the next reply carries `hundredths`
// from setWeight() on, and the moment the first such reply left is `repliedAt`.
class Device {
public:
    virtual ~Device() = default;
    virtual QByteArray settings() const = 0; // the settings that name it
    // Runs on the thread that owns the device. repliedAt is cleared before weightChanged(),
    // because an AsciiDevice sends its frame and stamps it inside that call; clearing afterwards
    // would wipe the stamp.
    void setWeight(int hundredths) {
        repliedAt = 0;
        weight_ = hundredths;
        weightChanged();
    }
    // Atomic because the device stamps it on the main thread while measure()'s client thread reads
    // it. 0 means no reply has carried the current weight yet.
    std::atomic<std::int64_t> repliedAt{0};
    // When the lights' device last took a state command (0: not since it was cleared).
    std::atomic<std::int64_t> lightsAt{0};

protected:
    // Keeps the first stamp until the client thread sets lightsAt back to 0, so a command that
    // arrives in several reads is timed by its first bytes.
    void lightsTaken() {
        if (lightsAt == 0)
            lightsAt = nowNs();
    }
    virtual void weightChanged() {}
    // Takes the weight the reply really carried: one still holding the previous weight does not
    // match weight_ and is ignored, and repeats of the new weight leave the first stamp alone.
    void replied(int hundredths) {
        if (hundredths == weight_ && repliedAt == 0)
            repliedAt = nowNs();
    }
    // In hundredths, so 1000 stands for 10.00.
    int weight_ = 1000;
};

// The classic indicator on the lights' line: answers each weight query at once.
class ClassicDevice : public Device {
public:
    // notifier_ needs the descriptor of line_, so line_ must stay declared before it: members are
    // initialised in order of declaration.
    ClassicDevice() : notifier_(line_.masterFd(), QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] {
            // A read can end in the middle of a packet or bring several. Bytes collect here, each
            // stretch up to an 0x03 is taken off as one packet, and an unfinished tail waits for
            // the next read.
            pending_ += line_.readAvailable();
            qsizetype end;
            while ((end = pending_.indexOf('\x03')) >= 0) {
                // Weight queries and light commands share this line. A packet with an 0x2E byte in
                // it is answered as a query, and one without counts as a light command.
                const bool query = pending_.left(end + 1).contains('\x2E');
                pending_.remove(0, end + 1);
                if (query) {
                    line_.writeBytes(buildWeightReply(1, weight_));
                    replied(weight_);
                } else {
                    lightsTaken();
                }
            }
        });
    }
    QByteArray settings() const override {
        return "[Connection]\r\nPort=" + line_.slavePath().toUtf8() + "\r\nAutoOpen=1\r\n";
    }

private:
    PtyPair line_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

// An ASCII indicator streaming a frame every 100 ms, and one at once on a change; on the
// lights' line or on a port of its own.
class AsciiDevice : public Device {
public:
    // The timer repeats the current weight and is not restarted by a change, so a periodic frame
    // may follow the immediate one by less than 100 ms.
    explicit AsciiDevice(bool ownPort) : ownPort_(ownPort) {
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, [this] { frame(); });
        timer_.start();
        // All the station writes on the lights' line is the lights' commands.
        drain_ = std::make_unique<QSocketNotifier>(lights_.masterFd(), QSocketNotifier::Read);
        // The bytes have to be read even though their content is not used: the notifier goes on
        // firing for as long as unread data is waiting.
        QObject::connect(drain_.get(), &QSocketNotifier::activated, [this] {
            lights_.readAvailable();
            lightsTaken();
        });
    }
    // With a shared line the [Indicator] section names no port; with a port of its own it gets a
    // second Port entry, for own_.
    QByteArray settings() const override {
        if (!ownPort_)
            return "[Connection]\r\nPort=" + lights_.slavePath().toUtf8() +
                   "\r\nAutoOpen=1\r\n[Indicator]\r\nProtocol=ascii\r\nFormat=status-comma\r\n";
        return "[Connection]\r\nPort=" + lights_.slavePath().toUtf8() +
               "\r\nAutoOpen=1\r\n[Indicator]\r\nProtocol=ascii\r\nFormat=status-comma\r\nPort=" +
               own_.slavePath().toUtf8() + "\r\n";
    }

protected:
    void weightChanged() override { frame(); }

private:
    void frame() {
        // The number is padded with zeros to seven characters: 2007 becomes "20.07", then
        // "0020.07", and the frame reads "ST,GS,+0020.07kg".
        const QByteArray kg = QByteArray::number(weight_ / 100.0, 'f', 2).rightJustified(7, '0');
        (ownPort_ ? own_ : lights_).writeBytes("ST,GS,+" + kg + "kg\r\n");
        replied(weight_);
    }
    // Both pseudo-terminals exist in either mode; this flag only decides which one carries the
    // frames.
    bool ownPort_;
    PtyPair lights_;
    PtyPair own_;
    QTimer timer_;
    std::unique_ptr<QSocketNotifier> drain_;
};

// A Modbus TCP indicator (Qt's server), weight in holding register 0 in hundredths; the
// lights stay classic on a line of their own.
template <class Server> class HookedServer : public Server {
public:
    // Called after the server has worked out its response and before that response is handed back
    // for sending, so a stamp taken here slightly precedes the bytes. May be left empty.
    std::function<void(const QModbusPdu&)> served;

protected:
    QModbusResponse processRequest(const QModbusPdu& request) override {
        QModbusResponse response = Server::processRequest(request);
        if (served)
            served(request);
        return response;
    }
};

class ModbusDevice : public Device {
public:
    // With coils set, the relay board is this same server: the settings then give the lights the
    // indicator's address and port.
    ModbusDevice(int pollMs, bool coils) : pollMs_(pollMs), coils_(coils) {
        port_ = freePort();
        QModbusDataUnitMap map;
        map.insert(QModbusDataUnit::HoldingRegisters, {QModbusDataUnit::HoldingRegisters, 0, 10});
        map.insert(QModbusDataUnit::Coils, {QModbusDataUnit::Coils, 0, 8});
        server_.setMap(map);
        server_.setConnectionParameter(QModbusDevice::NetworkAddressParameter, "127.0.0.1");
        server_.setConnectionParameter(QModbusDevice::NetworkPortParameter, port_);
        server_.setServerAddress(1);
        server_.connectDevice();
        // Polls and relay commands reach one server, so the function code tells them apart. A
        // register read reports the weight held in the register, and a coil write counts as a
        // light command.
        server_.served = [this](const QModbusPdu& request) {
            if (request.functionCode() == QModbusPdu::ReadHoldingRegisters)
                replied(served_);
            else if (request.functionCode() == QModbusPdu::WriteMultipleCoils)
                lightsTaken();
        };
        // This only empties the classic line. Light commands are stamped from the coil writes
        // above, not from bytes arriving here.
        drain_ = std::make_unique<QSocketNotifier>(lights_.masterFd(), QSocketNotifier::Read);
        QObject::connect(drain_.get(), &QSocketNotifier::activated,
                         [this] { lights_.readAvailable(); });
    }
    QByteArray settings() const override {
        return "[Connection]\r\nPort=" + lights_.slavePath().toUtf8() +
               "\r\nAutoOpen=1\r\n[Indicator]\r\nProtocol=modbus\r\nDecimals=2\r\nPollMs=" +
               QByteArray::number(pollMs_) + "\r\nAddress=127.0.0.1:" + QByteArray::number(port_) +
               "\r\n" +
               (coils_ ? "[Lights]\r\nDriver=modbus-coils\r\nAddress=127.0.0.1:" +
                             QByteArray::number(port_) + "\r\n"
                       : QByteArray());
    }

protected:
    // Register and served_ change together on the thread that also serves requests, so no poll
    // falls between them. quint16 holds 0 to 65535; a larger weight would wrap, and served_ would
    // no longer match the register.
    void weightChanged() override {
        server_.setData(QModbusDataUnit::HoldingRegisters, 0, quint16(weight_));
        served_ = weight_;
    }

private:
    int pollMs_;
    bool coils_;
    quint16 port_ = 0;
    int served_ = 1000;
    HookedServer<QModbusTcpServer> server_;
    PtyPair lights_;
    std::unique_ptr<QSocketNotifier> drain_;
};

// A Modbus RTU indicator: Qt's RTU server on one pseudo-terminal, the station on another,
// and this process relaying the bytes between their masters, so that the moment a reply
// is put on the station's line is known. Weight in holding register 0; the lights stay
// classic on a line of their own.
class ModbusRtuDevice : public Device {
public:
    explicit ModbusRtuDevice(int pollMs) : pollMs_(pollMs) {
        QModbusDataUnitMap map;
        map.insert(QModbusDataUnit::HoldingRegisters, {QModbusDataUnit::HoldingRegisters, 0, 10});
        server_.setMap(map);
        server_.setConnectionParameter(QModbusDevice::SerialPortNameParameter,
                                       serverSide_.slavePath());
        server_.setConnectionParameter(QModbusDevice::SerialBaudRateParameter,
                                       QSerialPort::Baud9600);
        server_.setServerAddress(1);
        server_.connectDevice();
        // At this point the reply has not yet left the server, so only its weight is noted. The
        // stamp waits until the relay below has written the bytes to the station's line.
        server_.served = [this](const QModbusPdu& request) {
            if (request.functionCode() == QModbusPdu::ReadHoldingRegisters)
                answering_ = served_;
        };
        toServer_ =
            std::make_unique<QSocketNotifier>(stationSide_.masterFd(), QSocketNotifier::Read);
        QObject::connect(toServer_.get(), &QSocketNotifier::activated,
                         [this] { serverSide_.writeBytes(stationSide_.readAvailable()); });
        toStation_ =
            std::make_unique<QSocketNotifier>(serverSide_.masterFd(), QSocketNotifier::Read);
        // The first chunk passed on after a register read takes the stamp, and answering_ then
        // returns to -1, so later chunks of the same reply add nothing. If the weight changed
        // meanwhile, replied() sees the older value and ignores it.
        QObject::connect(toStation_.get(), &QSocketNotifier::activated, [this] {
            stationSide_.writeBytes(serverSide_.readAvailable());
            if (answering_ >= 0)
                replied(answering_);
            answering_ = -1;
        });
        drain_ = std::make_unique<QSocketNotifier>(lights_.masterFd(), QSocketNotifier::Read);
        QObject::connect(drain_.get(), &QSocketNotifier::activated, [this] {
            lights_.readAvailable();
            lightsTaken();
        });
    }
    // The station gets the slave of stationSide_; the slave of serverSide_ belongs to the Modbus
    // server. Giving both the same one would bypass the relay and its stamp.
    QByteArray settings() const override {
        return "[Connection]\r\nPort=" + lights_.slavePath().toUtf8() +
               "\r\nAutoOpen=1\r\n[Indicator]\r\nProtocol=modbus\r\nDecimals=2\r\nPollMs=" +
               QByteArray::number(pollMs_) + "\r\nPort=" + stationSide_.slavePath().toUtf8() +
               "\r\n";
    }

protected:
    void weightChanged() override {
        server_.setData(QModbusDataUnit::HoldingRegisters, 0, quint16(weight_));
        served_ = weight_;
    }

private:
    int pollMs_;
    int served_ = 1000;
    int answering_ = -1; // the weight of the reply on its way to the station
    PtyPair stationSide_;
    PtyPair serverSide_;
    PtyPair lights_;
    HookedServer<QModbusRtuSerialServer> server_;
    std::unique_ptr<QSocketNotifier> toServer_;
    std::unique_ptr<QSocketNotifier> toStation_;
    std::unique_ptr<QSocketNotifier> drain_;
};

// Turns the decimal value back into hundredths. Rounding matters because 20.07 * 100 in floating
// point need not be exactly 2007. An answer without a numeric value gives 0, which matches none of
// the weights measure() sets.
int weightShown(quint16 port) {
    const QByteArray answer =
        exchange("127.0.0.1", port,
                 "GET /api/weight HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 2s);
    const QJsonObject weight = QJsonDocument::fromJson(bodyOf(answer)).object();
    return qRound(weight[u"value"].toDouble() * 100);
}

// Takes its own copy of the samples because it sorts them. The empty case must return first:
// size() - 1 would wrap and back() would have no element.
void printStats(const char* what, std::vector<double> ms, int missed) {
    if (ms.empty()) {
        std::printf("%-50s no samples (%d missed)\n", what, missed);
        return;
    }
    std::sort(ms.begin(), ms.end());
    // The index is cut down to a whole number: with 100 samples the median is element 49 (0.5 * 99
    // = 49.5) and p95 is element 94.
    const auto at = [&ms](double q) { return ms[std::size_t(q * double(ms.size() - 1))]; };
    std::printf("%-50s n=%3zu median %6.2f ms  p95 %6.2f ms  max %6.2f ms  missed %d\n", what,
                ms.size(), at(0.5), at(0.95), ms.back(), missed);
    std::fflush(stdout);
}

// One driver: the program on the device's settings; `runs` weight changes, each timed from
// the reply that carried it to the first /api/weight that shows it.
void measure(const char* what, Device& device, int runs) {
    StationProcess station;
    const quint16 port = freePort();
    const QString config = station.workDir() + QStringLiteral("/site.ini");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The file is complete and closed before the program starts, so the program cannot read half
    // of its settings.
    file.write(device.settings() + "[Network]\r\nNetPort=" + QByteArray::number(port) +
               "\r\nAutoStart=1\r\n[System]\r\nPromptClose=0\r\nTray=0\r\n");
    file.close();
    station.setArguments({QStringLiteral("--headless"), QStringLiteral("--config"), config});
    station.start();
    if (!waitListening(port)) {
        std::printf("%s: the program never listened\n", what);
        return;
    }

    // These vectors and counters have no lock: only the client thread touches them while it runs,
    // and this thread reads them after join().
    std::vector<double> ms;
    std::vector<double> toDevice;
    std::vector<double> toAnswer;
    int missed = 0;
    int lightsMissed = 0;
    std::atomic<bool> done{false};
    // The blocking HTTP calls need a thread of their own. The devices answer from the main
    // thread's event loop, which would stand still if the calls were made there.
    std::thread client([&] {
        std::this_thread::sleep_for(1s); // the links are up
        for (int i = 0; i < runs; ++i) {
            // 2000, 2007, 2014 and so on: each target differs from the one before and from the
            // starting 1000, so a weight still on show from earlier cannot pass for the new one.
            const int hundredths = 2000 + i * 7;
            // Queued to the main thread, where the device's timer, notifiers and server live. The
            // call returns at once, so repliedAt may still hold the previous stamp for a moment;
            // seeing the new weight over HTTP proves that setWeight() has run.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&device, hundredths] { device.setWeight(hundredths); }, Qt::QueuedConnection);
            const auto deadline = Clock::now() + 3s;
            // Asks again without a pause, so a sample includes the request that finally saw the
            // weight, and its resolution is about one HTTP round trip.
            while (weightShown(port) != hundredths && Clock::now() < deadline) {
            }
            const std::int64_t seen = nowNs();
            const std::int64_t replied = device.repliedAt;
            // A weight that shows up only at or after the deadline counts as missed, as does one
            // whose reply was never stamped.
            if (Clock::now() >= deadline || replied == 0)
                ++missed;
            else
                ms.push_back(double(seen - replied) / 1e6);
        }
        // A light change over HTTP: from the request sent to the device's having it, and to
        // the answer ("Success" once the device has taken it).
        for (int i = 0; i < runs; ++i) {
            // Cleared before the request goes out, since lightsTaken() stores a time only while
            // this is 0.
            device.lightsAt = 0;
            const std::int64_t sent = nowNs();
            // The two states alternate, so each request asks for a change from the one before.
            const QByteArray answer =
                stationGet(port, i % 2 ? "SetTrafficState=0101" : "SetTrafficState=1010", 2s);
            const std::int64_t answered = nowNs();
            const auto deadline = Clock::now() + 2s;
            // The answer and the device's stamp come from different threads in no fixed order, so
            // the stamp gets up to two more seconds to appear.
            while (device.lightsAt == 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(100us);
            // A sample needs both a "Success" answer and a stamp. A miss leaves both series
            // without an entry, which is why the two light lines print the same missed count.
            if (bodyOf(answer) != "Success" || device.lightsAt == 0) {
                ++lightsMissed;
                continue;
            }
            toDevice.push_back(double(device.lightsAt - sent) / 1e6);
            toAnswer.push_back(double(answered - sent) / 1e6);
            std::this_thread::sleep_for(5ms);
        }
        done = true;
    });
    // The devices live in this loop: without it no poll is answered and no queued setWeight()
    // runs. processEvents() returns when nothing is pending, so the loop spins instead of
    // sleeping, which keeps the device's own delay small.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Joined before the station stops, because the client's requests need it, and before the
    // samples are read.
    client.join();
    station.stop();
    printStats(what, ms, missed);
    printStats("  light change: HTTP request -> device has it", toDevice, lightsMissed);
    printStats("  light change: HTTP request -> answer", toAnswer, lightsMissed);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Used for the weight changes and again for the light changes. Text that is not a number gives
    // 0 from atoi, which is raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    {
        // Each device has its own block, so its pseudo-terminals, timers and servers are gone
        // before the next is built. It also outlives the station, which measure() stops before
        // returning.
        ClassicDevice device;
        measure("classic (lights' line, poll 350 ms)", device, runs);
    }
    {
        AsciiDevice device(false);
        measure("ascii:status-comma on the lights' line", device, runs);
    }
    {
        AsciiDevice device(true);
        measure("ascii:status-comma on its own port", device, runs);
    }
    {
        ModbusDevice device(100, true);
        measure("modbus TCP int16 (PollMs 100), relay board TCP", device, runs);
    }
    {
        ModbusRtuDevice device(100);
        measure("modbus RTU int16 (PollMs 100, 9600 baud)", device, runs);
    }
    return 0;
}
