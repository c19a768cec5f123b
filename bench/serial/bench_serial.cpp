// Latency of the serial port on a pseudo-terminal:
//  (a) from the write() call to the last byte of a 10-byte packet read at the far end;
//  (b) from the last byte of a 16-byte reply written at the far end to rxChar(). The
//      receive gap (ReceiveGapMs) is part of (b) by design; what matters is what comes on top.
// Usage: bench_serial [runs-a] [runs-b]

#include "io/ComPort.h"
#include "protocol/Packet.h"
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelvarin;

namespace {

struct Summary {
    double median;
    double p99;
    double max;
};

Summary summarize(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    return {at(0.5), at(0.99), us.back()};
}

void print(const char* what, const Summary& s) {
    std::printf("%-48s median %8.1f us   p99 %8.1f us   max %8.1f us\n", what, s.median, s.p99,
                s.max);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runsA = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int runsB = argc > 2 ? std::atoi(argv[2]) : 300;

    test::PtyPair pty;
    ComPort port;
    LineSettings settings;
    settings.portName = pty.slavePath();
    port.applySettings(settings);
    port.open();

    // (a) write to the far end
    const QByteArray packet =
        CreatePacket(31, 0x58, QString::fromLatin1("\x01\x0A\x3F\x3F", 4)); // 10 bytes
    std::vector<double> writeUs;
    QElapsedTimer clock;
    for (int i = 0; i < runsA; ++i) {
        clock.start();
        port.write(packet);
        const QByteArray got = pty.readExactly(packet.size(), 1000);
        writeUs.push_back(double(clock.nsecsElapsed()) / 1000.0);
        if (got != packet) {
            std::fprintf(stderr, "run %d: wrong bytes on the line\n", i);
            return 1;
        }
    }

    // (b) far end to rxChar
    const QByteArray reply =
        CreatePacket(1, 0x2E, QString::fromLatin1("\x00\x00\x00\x02\x04\xD2\x00\x0F\x01\xF4", 10));
    std::vector<double> receiveUs;
    bool announced = false;
    qint64 announcedAt = 0;
    QObject::connect(&port, &ComPort::rxChar, [&](int count) {
        announcedAt = clock.nsecsElapsed();
        announced = port.read(count) == reply;
    });
    for (int i = 0; i < runsB; ++i) {
        announced = false;
        clock.start();
        pty.writeBytes(reply);
        const qint64 writtenAt = clock.nsecsElapsed();
        QDeadlineTimer deadline(2000);
        while (!announced && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!announced) {
            std::fprintf(stderr, "run %d: no block announced\n", i);
            return 1;
        }
        receiveUs.push_back(double(announcedAt - writtenAt) / 1000.0);
    }
    std::vector<double> overGap;
    for (double us : receiveUs)
        overGap.push_back(us - ReceiveGapMs * 1000.0);

    std::printf("%d runs of (a), %d runs of (b); receive gap %d ms\n", runsA, runsB, ReceiveGapMs);
    print("(a) write() to last byte at the far end", summarize(writeUs));
    print("(b) last reply byte to rxChar()", summarize(receiveUs));
    print("(b) minus the receive gap", summarize(overGap));
    return 0;
}
