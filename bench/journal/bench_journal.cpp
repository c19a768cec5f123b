// The journal of record: how long one append takes, the line written through to the disk
// (fdatasync) included, and how much room the records take.
//
//   bench_journal [records=10000] [folder=bench-journal in the working directory]
//
// Appends light changes as the station journals them (an HTTP source, a weight) to a
// fresh journal in the folder, timing each append; then verifies the journal and reads it
// back, timed once each. Done twice: plain hashes, then keyed ones ([Journal] KeyFile,
// HMAC-SHA-256); and the hash of a record alone, both ways, without the disk. The folder
// must be on the disk to be measured (not a tmpfs).

#include "journal/JournalFiles.h"
#include "journal/JournalReader.h"
#include "journal/JournalRecord.h"
#include "journal/JournalVerifier.h"
#include "journal/JournalWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

using namespace kelvarin;

namespace {

double percentile(const std::vector<qint64>& sortedNs, double p) {
    const auto i = std::min(sortedNs.size() - 1, std::size_t(p * double(sortedNs.size())));
    return double(sortedNs[i]) / 1e6;
}

JournalRecord lightChange(int i) {
    JournalRecord r;
    r.kind = JournalKind::Light;
    r.event = QStringLiteral("change");
    r.source = QStringLiteral("http 192.168.10.%1").arg(i % 250 + 1);
    r.oldState = i % 2 ? QStringLiteral("0100") : QStringLiteral("0000");
    r.newState = i % 2 ? QStringLiteral("0000") : QStringLiteral("0100");
    r.delivery = QStringLiteral("Success");
    r.weight = {double(20000 + i % 5000) + 0.5, std::uint64_t(3 * i), true, i % 3 != 0,
                qint64(i % 350)};
    return r;
}

// Appends `count` records to a fresh journal in `dir` and prints what it took; false when
// an append failed or the journal does not verify.
bool measure(const QString& dir, int count, const QByteArray& key) {
    QDir(dir).removeRecursively();
    JournalWriter writer(dir, 0, key);
    if (!writer.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.errorString()));
        return false;
    }
    std::vector<qint64> ns;
    ns.reserve(std::size_t(count));
    QElapsedTimer all;
    all.start();
    for (int i = 0; i < count; ++i) {
        JournalRecord r = lightChange(i);
        QElapsedTimer one;
        one.start();
        if (!writer.append(r)) {
            std::fprintf(stderr, "%s\n", qPrintable(writer.errorString()));
            return false;
        }
        ns.push_back(one.nsecsElapsed());
    }
    const qint64 totalMs = all.elapsed();
    std::sort(ns.begin(), ns.end());

    qint64 bytes = 0;
    for (const QString& name : journalFiles(dir))
        bytes += QFileInfo(QDir(dir).filePath(name)).size();

    QElapsedTimer timer;
    timer.start();
    const JournalVerdict verdict = verifyJournal(dir, {key, {}});
    const qint64 verifyMs = timer.restart();
    const auto read = readJournal(dir, {}, std::numeric_limits<int>::max());
    const qint64 readMs = timer.elapsed();

    std::printf("%s\n", key.isEmpty() ? "plain SHA-256" : "keyed (HMAC-SHA-256)");
    std::printf("  appends: %d in %lld ms\n", count, static_cast<long long>(totalMs));
    std::printf("  append + fdatasync ms: p50 %.3f  p90 %.3f  p99 %.3f  p99.9 %.3f  max %.3f\n",
                percentile(ns, 0.5), percentile(ns, 0.9), percentile(ns, 0.99),
                percentile(ns, 0.999), double(ns.back()) / 1e6);
    std::printf("  size: %lld bytes, %.0f bytes a record, %.2f MB per 10,000 records\n",
                static_cast<long long>(bytes), double(bytes) / count,
                double(bytes) / count * 10000 / 1e6);
    std::printf("  verify: %s in %lld ms; read back: %lld records in %lld ms\n",
                qPrintable(verdict.text().section(u'\n', 0, 0)), static_cast<long long>(verifyMs),
                static_cast<long long>(read.size()), static_cast<long long>(readMs));
    QDir(dir).removeRecursively();
    return verdict.intact();
}

// The hash of one record's content alone, in microseconds, averaged over `count`.
double hashMicros(int count, const QByteArray& key) {
    JournalRecord r = lightChange(7);
    r.time = QDateTime::currentDateTimeUtc();
    r.keyed = !key.isEmpty();
    r.prev = journalGenesisHash();
    QByteArray sink;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        r.seq = std::uint64_t(i + 1);
        sink = journalHashFor(r, key);
        r.prev = sink;
    }
    return double(timer.nsecsElapsed()) / 1e3 / count;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 10000;
    const QString dir = args.size() > 2 ? args[2] : QStringLiteral("bench-journal");
    if (count < 1) {
        std::fputs("bench_journal [records=10000] [folder]\n", stderr);
        return 2;
    }
    const QByteArray key = QByteArrayLiteral("a key of 32 bytes for the bench.");
    const bool plain = measure(dir, count, {});
    const bool keyed = measure(dir, count, key);
    std::printf("content + hash of one record, no disk: plain %.2f us, keyed %.2f us\n",
                hashMicros(100000, {}), hashMicros(100000, key));
    return plain && keyed ? 0 : 1;
}
