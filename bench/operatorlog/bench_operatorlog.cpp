// The operator log filled far past what it keeps, on screen: how long the longest single
// append holds the main thread, old lines dropped included.
//
//   bench_operatorlog <after|before> <short|long> [appends] [events-every=100]
//
// "after" is OperatorLog; "before" is the log as the main window kept it until now (a
// QPlainTextEdit dropping a batch of lines through a cursor walking block by block), for
// comparison. Short lines are 60 characters, long ones 3,072 (the hex dump of a 1024-byte
// block of garbage). The log is a visible window of the main window's log size (offscreen
// platform), and the event loop runs every `events-every` appends, so layout and painting
// count too; the longest event-loop pass is reported on its own.

#include "support/ProcStatus.h"
#include "ui/OperatorLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace kelvarin;

namespace {

qint64 statusKb(const char* field) {
    return test::procStatusValue(QStringLiteral("self"), field);
}

// The log as the main window once kept it: the same limits, the oldest lines dropped in
// one cursor edit after a walk of NextBlock moves.
void appendTheOldWay(QPlainTextEdit* memo, const QString& text) {
    memo->appendPlainText(text);
    QTextDocument* log = memo->document();
    const int lines = log->blockCount();
    if (lines <= OperatorLog::Lines + OperatorLog::TrimLines &&
        log->characterCount() <= OperatorLog::Chars)
        return;
    int drop = std::max(lines - OperatorLog::Lines, 1);
    if (log->characterCount() > OperatorLog::Chars) {
        int freed = 0;
        int n = 0;
        const int target = log->characterCount() - int(OperatorLog::Chars) * 9 / 10;
        for (QTextBlock b = log->begin(); b.isValid() && freed < target; b = b.next(), ++n)
            freed += b.length();
        drop = std::max(drop, std::min(n, lines - 1));
    }
    QTextCursor cursor(log);
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
    cursor.removeSelectedText();
}

// Line `i`: its number, then hex bytes up to `length` characters, as the log shows packets.
QString line(int i, int length) {
    QString text = QString::number(i).rightJustified(8, QLatin1Char('0'));
    text.reserve(length);
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned b = unsigned(i); text.size() + 3 <= length; b = b * 1103515245u + 12345u) {
        text += QLatin1Char(' ');
        text += QLatin1Char(digits[(b >> 20) & 15]);
        text += QLatin1Char(digits[(b >> 16) & 15]);
    }
    return text.leftJustified(length, QLatin1Char(' '));
}

// The main thread's CPU time: what the append itself cost, without the time the shared
// machine gave to others.
double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double percentile(const std::vector<double>& sorted, double p) {
    return sorted[std::min(sorted.size() - 1, std::size_t(double(sorted.size()) * p))];
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool before = argc > 1 && QByteArray(argv[1]) == "before";
    const bool longLines = argc > 2 && QByteArray(argv[2]) == "long";
    const int length = longLines ? 3072 : 60;
    const int appends = argc > 3 ? QByteArray(argv[3]).toInt() : (longLines ? 12000 : 300000);
    const int eventsEvery = argc > 4 ? std::max(1, QByteArray(argv[4]).toInt()) : 100;

    QPlainTextEdit plain;
    OperatorLog log;
    QPlainTextEdit* shown = before ? &plain : &log;
    if (before) { // as the main window made its log
        plain.setLineWrapMode(QPlainTextEdit::NoWrap);
        plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        plain.setUndoRedoEnabled(false);
    }
    shown->resize(425, 127);
    shown->show();
    QApplication::processEvents();

    std::vector<double> times;
    std::vector<double> cpuTimes;
    times.reserve(std::size_t(appends));
    double worst = 0;
    int worstAt = 0;
    double worstEvents = 0;
    QElapsedTimer timer;
    for (int i = 1; i <= appends; ++i) {
        const QString text = line(i, length);
        const double cpu0 = threadCpuMs();
        timer.start();
        if (before)
            appendTheOldWay(&plain, text);
        else
            log.appendLine(text);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        cpuTimes.push_back(threadCpuMs() - cpu0);
        if (times.empty() || ms > worst) {
            worst = ms;
            worstAt = i;
        }
        times.push_back(ms);
        if (i % eventsEvery == 0) {
            timer.start();
            QApplication::processEvents();
            worstEvents = std::max(worstEvents, double(timer.nsecsElapsed()) / 1e6);
        }
    }

    double sum = 0;
    for (double ms : times)
        sum += ms;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    const int kept = before ? plain.document()->blockCount() : log.lineCount();
    const long long chars =
        before ? plain.document()->characterCount() : (long long)log.characterCount();
    std::printf("%s, %d lines of %d characters, event loop every %d appends\n",
                before ? "before" : "after", appends, length, eventsEvery);
    std::printf("append ms: mean %.3f  p99 %.2f  p99.9 %.2f  worst %.1f (append %d)\n",
                sum / double(times.size()), percentile(sorted, 0.99), percentile(sorted, 0.999),
                worst, worstAt);
    std::printf("append CPU ms: p99.9 %.2f  worst %.1f\n", percentile(cpuTimes, 0.999),
                cpuTimes.back());
    std::printf("event loop worst %.1f ms; log %d lines, %lld characters, %d on screen; "
                "RSS %.1f MB, peak %.1f MB\n",
                worstEvents, kept, chars, shown->document()->blockCount(),
                double(statusKb("VmRSS")) / 1024.0, double(statusKb("VmHWM")) / 1024.0);
    return 0;
}
