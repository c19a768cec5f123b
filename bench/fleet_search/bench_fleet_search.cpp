// The office's search over a station's weighings: a journal copy of N signed weighing records
// (one day file, chained as the station writes them) read back as the office does after a
// restart, every signature checked against the station's key (the office checks them as
// a search shows them; here all at once), then searches by id, by a
// vehicle many share, by a ref none has, and with no query (the newest 100). Reports each
// step's time (median of the runs for the searches) and the memory.
//
//   bench_fleet_search [weighings=100000] [runs=21]

#include "WeighingIndex.h"
#include "journal/JournalRecord.h"
#include "journal/WeighingKey.h"
#include "journal/Weighings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::fleet;

namespace {

long rssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
    QTemporaryDir tmp;
    const auto key = WeighingKey::loadOrCreate(tmp.filePath(QStringLiteral("key.pem"))).key;
    if (!key) {
        std::fprintf(stderr, "no key\n");
        return 1;
    }
    const QString copy = tmp.filePath(QStringLiteral("copy"));
    QDir().mkpath(copy);

    QElapsedTimer t;
    t.start();
    QByteArray bytes;
    QByteArray prev(64, '0');
    const QDateTime day0(QDate(2026, 12, 18), QTime(0, 0), Qt::UTC);
    for (int i = 1; i <= count; ++i) {
        RegisteredWeighing w;
        w.id = std::uint64_t(i);
        w.time = day0.addMSecs(qint64(i) * 800);
        w.value = 10000 + (i % 30000);
        w.text = QString::number(w.value);
        w.unit = QStringLiteral("kg");
        w.stable = true;
        w.ref = QStringLiteral("order-%1").arg(i * 7);
        w.vehicle = QStringLiteral("X%1AB").arg(i % 500);
        w.source = QStringLiteral("api 10.0.0.7");
        w.reading = std::uint64_t(i) * 10;
        w.signature = key->sign(weighingSignedText(w)).toBase64();
        JournalRecord r = weighingRecord(w, {w.value, w.reading, true, true, 40});
        r.seq = std::uint64_t(i);
        r.prev = prev;
        r.hash = journalHashOf(journalContent(r));
        prev = r.hash;
        bytes += journalLine(r) + '\n';
    }
    QFile f(QDir(copy).filePath(QStringLiteral("2026-12-18.jsonl")));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return 1;
    f.close();
    std::printf("%d weighings written and signed in %.0f ms (%.1f MiB)\n", count, ms(t),
                double(bytes.size()) / (1024 * 1024));

    const long before = rssKb();
    t.restart();
    WeighingIndex index;
    for (const RegisteredWeighing& w : weighingsInCopy(copy))
        index.add(w);
    std::printf("read from the copy: %zu in %.0f ms\n", index.size(), ms(t));
    t.restart();
    index.setPublicKey(key->publicKeyPem());
    const std::size_t shown = index.search({}, index.size()).size(); // checks every one
    std::printf("every signature checked (%zu): %.0f ms (%.1f us each)\n", shown, ms(t),
                ms(t) * 1000 / double(count));
    std::printf("index memory: %.1f MiB\n", double(rssKb() - before) / 1024);

    const struct {
        const char* name;
        QString query;
    } searches[] = {
        {"by id", QString::number(count / 2 + 1)},
        {"vehicle many share", QStringLiteral("x17ab")},
        {"ref none has", QStringLiteral("no-such-ref")},
        {"no query (newest 100)", QString()},
    };
    for (const auto& s : searches) {
        std::vector<double> times;
        std::size_t matches = 0;
        QByteArray json;
        for (int r = 0; r < runs; ++r) {
            t.restart();
            json = weighingSearchJson(index, s.query, 100);
            times.push_back(ms(t));
        }
        index.search(s.query, 100, &matches);
        std::sort(times.begin(), times.end());
        std::printf("search %-22s %6zu matches, answer %6lld bytes: median %.2f ms, max %.2f ms\n",
                    s.name, matches, qint64(json.size()), times[times.size() / 2], times.back());
    }
    return 0;
}
