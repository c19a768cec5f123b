// The device drivers: reply -> decoded reading latency, and the shortest poll period each
// sustains. See README.md.

#include "devices/AsciiIndicator.h"
#include "devices/ModbusCoilLights.h"
#include "devices/ModbusIndicator.h"
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace kelvarin;

namespace {

void runFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <typename Done> bool runUntil(Done done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

void printStats(const char* what, QList<double> us) {
    if (us.isEmpty()) {
        std::printf("%-52s no samples\n", what);
        return;
    }
    std::sort(us.begin(), us.end());
    const auto at = [&us](double q) { return us[qsizetype(q * double(us.size() - 1))]; };
    std::printf("%-52s n=%4lld median %8.0f us  p95 %8.0f us\n", what, (long long)us.size(),
                at(0.5), at(0.95));
}

quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// (a) ASCII on its own port: the last byte of a frame written at the far end -> reading().
void asciiLatency(int runs) {
    test::PtyPair line;
    AsciiIndicatorOptions options(std::get<AsciiFormat>(AsciiFormat::parse("status-comma")));
    LineSettings port;
    port.portName = line.slavePath();
    options.port = port;
    AsciiIndicator indicator(options);
    QElapsedTimer clock;
    QList<double> us;
    bool got = false;
    QObject::connect(&indicator, &Indicator::reading, [&] {
        us << clock.nsecsElapsed() / 1000.0;
        got = true;
    });
    indicator.setPolling(true);
    line.writeBytes("\r\n");
    runFor(100);
    for (int i = 0; i < runs; ++i) {
        got = false;
        clock.start();
        line.writeBytes("ST,GS,+0012.34kg\r\n");
        runUntil([&] { return got; }, 2000);
        runFor(2);
    }
    printStats("ascii stream, frame written -> reading", us);
}

// (b) The shortest poll period sustained: readings per second at a given PollMs. A driver
// skips a tick while its request is out, so at a short PollMs the spacing of the readings
// is the request's whole round trip.
template <typename Make> void sustained(const char* what, Make make, QList<int> periods) {
    for (const int ms : periods) {
        std::unique_ptr<Indicator> indicator = make(ms);
        int count = 0;
        QObject::connect(indicator.get(), &Indicator::reading, [&count] { ++count; });
        indicator->setPolling(true);
        runFor(500);
        count = 0;
        runFor(3000);
        indicator->setPolling(false);
        std::printf("%-40s PollMs %4d: %6.1f readings/s (%5.1f ms apart)\n", what, ms, count / 3.0,
                    count ? 3000.0 / count : 0.0);
    }
}

// (c) The relay board: send() -> Delivery::Sent.
void coilLatency(const DeviceLink& link, int runs) {
    LightsSettings s;
    s.driver = LightsSettings::Driver::ModbusCoils;
    s.link = link;
    ModbusCoilLights lights(s);
    runUntil([&] { return lights.ready(); }, 5000);
    QList<double> us;
    for (int i = 0; i < runs; ++i) {
        TrafficLightState state;
        if (i % 2)
            state.setGreen(1 + i % 4);
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        lights.send(state, [&](Delivery d) {
            if (d != Delivery::Sent) {
                std::printf("modbus-coils: a command not Sent (%d)\n", int(d));
                return;
            }
            us << clock.nsecsElapsed() / 1000.0;
            done = true;
        });
        runUntil([&] { return done; }, 2000);
        runFor(20); // lights change at the pace of people, not of the line
    }
    printStats("modbus-coils TCP, send -> Sent", us);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 300;

    asciiLatency(runs);

    // The line simulator's Modbus TCP device (Qt SerialBus server) ...
    const quint16 port = freePort();
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(KELVARIN_LINESIM),
              {"--modbus-tcp", QString::number(port), "--no-stdin", "--weight", "12.34"});
    sim.waitForReadyRead(5000);
    DeviceLink tcp;
    tcp.host = QStringLiteral("127.0.0.1");
    tcp.tcpPort = port;
    // ... and pymodbus on a pseudo-terminal for RTU.
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(KELVARIN_SOURCE_DIR "/tests/peers/modbus_device.py"), "rtu"});
    QByteArray out;
    while (!out.contains('\n') && peer.waitForReadyRead(5000))
        out += peer.readAll();
    DeviceLink rtu;
    LineSettings rtuLine;
    rtuLine.portName = QString::fromLatin1(out.trimmed().mid(6));
    rtu.port = rtuLine;

    const auto modbus = [](const DeviceLink& link) {
        return [link](int ms) {
            IndicatorSettings s;
            s.protocol = IndicatorSettings::Protocol::Modbus;
            s.link = link;
            s.valueType = ModbusValueType::Int32;
            s.pollMs = ms;
            s.timeoutMs = 1000;
            return std::unique_ptr<Indicator>(new ModbusIndicator(s));
        };
    };
    sustained("modbus TCP (linesim)", modbus(tcp), {100, 50, 20, 10, 5});
    sustained("modbus RTU (pymodbus on a pty)", modbus(rtu), {100, 50, 20, 10});
    coilLatency(tcp, runs);

    // A polled ASCII indicator answered at once by a responder on the far end of a pty.
    test::PtyPair line;
    QSocketNotifier answer(line.masterFd(), QSocketNotifier::Read);
    QObject::connect(&answer, &QSocketNotifier::activated, [&line] {
        const QByteArray polls = line.readAvailable();
        for (qsizetype i = 0; i < polls.count('\n'); ++i)
            line.writeBytes("   12.34 kg\r\n");
    });
    sustained("ascii polled SI\\r\\n (pty responder)",
              [&line](int ms) {
                  AsciiIndicatorOptions options(std::get<AsciiFormat>(AsciiFormat::parse("plain")));
                  LineSettings p;
                  p.portName = line.slavePath();
                  options.port = p;
                  options.poll = "SI\r\n";
                  options.pollMs = ms;
                  return std::unique_ptr<Indicator>(new AsciiIndicator(options));
              },
              {100, 50, 20, 10, 5});

    sim.terminate();
    sim.waitForFinished(3000);
    peer.closeWriteChannel();
    peer.waitForFinished(3000);
    return 0;
}
