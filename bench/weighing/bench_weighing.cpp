// A week of polling through a real main window, as fast as it goes: per poll the query's log
// line (what onGetWeightClicked logs) and one weight reply through the indicator's bytesIn (as the
// serial line hands it a block), which logs five lines and sets weightDisplay. Reports replies per
// second for each tenth of the run and the memory, which must level off once the operator log holds
// its 100,000 lines.
//
//   bench_weighing [replies=1728000] [events-every=100]
//
// The window is shown large enough for the log to be on screen (offscreen platform), and the
// event loop runs after every `events-every` replies, so painting is part of the cost.

#include "devices/Indicator.h"
#include "protocol/Packet.h"
#include "protocol/WeightReply.h"
#include "support/AppDir.h"
#include "support/BoxRecorder.h"
#include "support/ProcStatus.h"
#include "ui/MainWindow.h"
#include "ui/OperatorLog.h"
#include "ui/WeightDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>

#include <cstdio>
#include <sys/resource.h>

using namespace kelvarin;

namespace {

qint64 statusKb(const char* field) {
    return test::procStatusValue(QStringLiteral("self"), field);
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A 16-byte reply with a weight, an ADC code and a gross weight that change from poll to poll,
// escaped as the indicator sends it.
QByteArray reply(quint32 i) {
    const quint16 weight = quint16(i * 7919u);
    const quint16 adc = quint16(i);
    const quint16 gross = quint16(weight / 3);
    QString data;
    for (int b :
         {1, 0, 0, 0, weight >> 8, weight & 0xFF, adc >> 8, adc & 0xFF, gross >> 8, gross & 0xFF})
        data.append(QChar(b));
    return CreatePacket(1, WeightCommand, data);
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvarin"));
    const qint64 total = argc > 1 ? QByteArray(argv[1]).toLongLong() : 7LL * 86400 * 100 / 35;
    const qint64 eventsEvery = argc > 2 ? std::max(1LL, QByteArray(argv[2]).toLongLong()) : 100;

    test::AppDir dir;
    test::BoxRecorder boxes;
    MainWindow form(dir.path());
    form.resize(870, 420); // the debug area in view
    form.show();
    QApplication::processEvents();

    const QString queryLine = packetToText(CreatePacket(1, WeightCommand));
    std::printf("%lld replies (a week at one per 350 ms is 1728000), event loop every %lld\n",
                total, eventsEvery);
    // replies/s over wall time, and over the process's CPU time (what the rate would be on an
    // idle machine; the machine running it may be shared).
    std::printf("%6s %10s %11s %11s %10s %8s %8s\n", "tenth", "replies", "replies/s", "per cpu-s",
                "log lines", "RSS MB", "peak MB");

    QElapsedTimer all;
    all.start();
    QElapsedTimer tenth;
    tenth.start();
    qint64 done = 0;
    for (int part = 1; part <= 10; ++part) {
        const qint64 end = total * part / 10;
        const qint64 first = done;
        tenth.restart();
        const double cpuBefore = cpuSeconds();
        for (; done < end; ++done) {
            form.logLine(queryLine, LogLine::Poll);
            form.station->indicator().bytesIn(reply(quint32(done)));
            if (done % eventsEvery == 0)
                QApplication::processEvents();
        }
        QApplication::processEvents();
        const double seconds = double(tenth.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuBefore;
        std::printf("%6d %10lld %11.0f %11.0f %10d %8.1f %8.1f\n", part, done - first,
                    double(done - first) / seconds, double(done - first) / cpu,
                    form.operatorLog->lineCount(), statusKb("VmRSS") / 1024.0,
                    statusKb("VmHWM") / 1024.0);
        std::fflush(stdout);
    }
    const double seconds = double(all.nsecsElapsed()) / 1e9;
    std::printf("all: %lld replies in %.1f s, %.0f replies/s; last weight %s; boxes %lld\n", done,
                seconds, double(done) / seconds, qPrintable(form.weightDisplay->text()),
                qint64(boxes.shown.size()));
    return 0;
}
