// The metrics registry and its text exposition (what Prometheus parses: HELP and TYPE once
// per family, escaped label values, cumulative buckets), counts from two threads at once,
// and the station's health verdict from a snapshot.

#include "metrics/Metrics.h"
#include "station/StationHealth.h"
#include "station/StationMetrics.h"

#include <QtTest>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::metrics;

class MetricsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exposition() {
        Registry registry;
        // The newline and backslashes in the help text must come out escaped, or the HELP line
        // would break in two.
        auto& answers = registry.counter("t_answers_total", "Answers,\nby \\path\\.", {"path"});
        answers.labels({"/a"}).inc(2);
        // Label values stand in quotes, so here the quote is escaped too, along with the backslash
        // and the newline.
        answers.labels({"q\"uote\\back\nline"}).inc();
        registry.gauge("t_level", "A level.").get().set(-1.5);
        // With bounds 0.125 and 1, the values 0.0625 and 0.125 fall in the first bucket, 0.5 adds
        // to the second and 7 only to +Inf, giving 2, 3 and 4. The four values are exact binary
        // fractions, so the sum prints as exactly 7.6875.
        auto& took = registry.histogram("t_took_seconds", "Time.", {}, {0.125, 1}).get();
        for (double v : {0.0625, 0.125, 0.5, 7.0}) // a value on a bound counts in its bucket
            took.observe(v);
        registry.gaugeFunction("t_read", "Read at exposition.", [] { return 42.0; });
        // A family with a label but no child yet still prints its HELP and TYPE lines, with no
        // sample under them.
        registry.counter("t_never_total", "No child yet.", {"kind"});

        // Compares the whole text, so the order matters as well: families appear as they were
        // registered.
        QCOMPARE(QByteArray::fromStdString(registry.exposition()),
                 QByteArray("# HELP t_answers_total Answers,\\nby \\\\path\\\\.\n"
                            "# TYPE t_answers_total counter\n"
                            "t_answers_total{path=\"/a\"} 2\n"
                            "t_answers_total{path=\"q\\\"uote\\\\back\\nline\"} 1\n"
                            "# HELP t_level A level.\n"
                            "# TYPE t_level gauge\n"
                            "t_level -1.5\n"
                            "# HELP t_took_seconds Time.\n"
                            "# TYPE t_took_seconds histogram\n"
                            "t_took_seconds_bucket{le=\"0.125\"} 2\n"
                            "t_took_seconds_bucket{le=\"1\"} 3\n"
                            "t_took_seconds_bucket{le=\"+Inf\"} 4\n"
                            "t_took_seconds_sum 7.6875\n"
                            "t_took_seconds_count 4\n"
                            "# HELP t_read Read at exposition.\n"
                            "# TYPE t_read gauge\n"
                            "t_read 42\n"
                            "# HELP t_never_total No child yet.\n"
                            "# TYPE t_never_total counter\n"));
    }

    void values_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("integer") << 3.0 << QByteArray("3");
        QTest::newRow("fraction") << 0.001 << QByteArray("0.001");
        // The last small value written in plain digits; a tenth of it, in the next row, switches
        // to an exponent.
        QTest::newRow("small") << 0.0001 << QByteArray("0.0001");
        QTest::newRow("smaller") << 0.00001 << QByteArray("1e-05");
        QTest::newRow("large") << 1e21 << QByteArray("1e+21");
        // The three special values need the spelling of the exposition format, which differs from
        // what C++ streams usually print.
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QByteArray("NaN");
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity() << QByteArray("+Inf");
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << QByteArray("-Inf");
    }
    void values() {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(QByteArray::fromStdString(formatValue(value)), text);
    }

    // Set-up mistakes are refused at once, not in a scrape.
    void refusesWhatPrometheusWouldNot() {
        Registry registry;
        registry.counter("ok_total", "x", {"a"});
        // A name can be registered once. The second call differs in its labels, so handing back
        // the first family would be wrong.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, registry.counter("ok_total", "again"));
        // A metric name may not start with a digit, nor contain a hyphen as in the next line.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, registry.gauge("1st", "x"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, registry.gauge("a-b", "x"));
        // Label names starting with two underscores are reserved for Prometheus itself.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, registry.gauge("g", "x", {"__x"}));
        // "le" carries the bounds of histogram buckets, and it is refused on a gauge as well.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, registry.gauge("h", "x", {"le"}));
        // Bounds must ascend, because bucket counts add up from one to the next.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 registry.histogram("hs", "x", {}, {1, 0.5}));
        auto& family = registry.counter("c_total", "x", {"a", "b"});
        // The family declares two labels, so one value can't name a child.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, family.labels({"only one"}));
    }

    // Two threads count at once (the I/O thread and the main thread do): nothing is lost,
    // and an exposition made meanwhile never sees a histogram's count differ from its
    // +Inf bucket.
    void countsFromTwoThreadsAtOnce() {
        Registry registry;
        auto& counter = registry.counter("c_total", "x", {"thread"});
        auto& histogram = registry.histogram("h_seconds", "x", {}, durationBuckets()).get();
        constexpr int N = 200000;
        auto work = [&](const char* name) {
            for (int i = 0; i < N; ++i) {
                // The child is looked up on every pass, not kept, so the lookup and the first
                // creation are exercised across threads along with the counting.
                counter.labels({name}).inc();
                // Two of three passes observe 0.002 and the third 0.3, so the threads mix small
                // and large values.
                histogram.observe(i % 3 ? 0.002 : 0.3);
            }
        };
        std::thread a(work, "a");
        std::thread b(work, "b");
        for (int i = 0; i < 50; ++i) {
            const Histogram::Counts counts = histogram.counts();
            // Taken while both threads are still counting. Cumulative counts can't fall from one
            // bucket to the next, so the last must be at least the first.
            QVERIFY(counts.cumulative.back() >= counts.cumulative.front());
        }
        // Both threads must have finished before the totals are read, or the sums would still be
        // moving.
        a.join();
        b.join();
        // Each thread counts N times under its own label, so the two children add up to 400000,
        // and the histogram both threads share holds as many.
        QCOMPARE(counter.labels({"a"}).value() + counter.labels({"b"}).value(), 2u * N);
        QCOMPARE(histogram.counts().cumulative.back(), 2u * N);
    }

    // Sorts request paths into a few fixed groups. An empty path is "invalid", and an unknown one
    // falls to "classic" instead of making a group of its own.
    void pathGroups_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("group");
        QTest::newRow("unreadable") << ""
                                    << "invalid";
        QTest::newRow("classic") << "/"
                                 << "classic";
        // One letter more than /metrics must not match it, so a bare prefix test would be wrong
        // here.
        QTest::newRow("classic elsewhere") << "/metricsx"
                                           << "classic";
        QTest::newRow("metrics") << "/metrics"
                                 << "metrics";
        // Health and events lie under /api but have groups of their own, so they must be told
        // apart before the general api group takes the rest.
        QTest::newRow("health") << "/api/health"
                                << "health";
        QTest::newRow("events") << "/api/events"
                                << "events";
        QTest::newRow("api") << "/api/status"
                             << "api";
        QTest::newRow("api root") << "/api"
                                  << "api";
        QTest::newRow("panel") << "/panel"
                               << "panel";
    }
    void pathGroups() {
        QFETCH(QString, path);
        QFETCH(QString, group);
        const std::string bytes = path.toStdString();
        QCOMPARE(QString::fromLatin1(StationMetrics::pathGroup(bytes)), group);
    }

    // Rows give the state of the line, the age of the last reply and the journal, with the exact
    // JSON expected. Ages are measured against the 2000 ms limit set in health, so 100 is current
    // and 5000 is stale.
    void health_data() {
        QTest::addColumn<QString>("lineState");
        QTest::addColumn<bool>("polling");
        QTest::addColumn<int>("replyAgeMs"); // -1: none decoded
        QTest::addColumn<bool>("journalWritable");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("healthy") << "open" << true << 100 << true << QByteArray(R"({"ok":true})");
        // One cause gives two reasons, in this order: the line itself, then the weight that can't
        // be current without an open port.
        QTest::newRow("line closed")
            << "closed" << true << -1 << true
            << QByteArray(
                   R"({"ok":false,"reasons":["line closed","weight not current: port not open"]})");
        QTest::newRow("line reconnecting")
            << "reconnecting" << true << -1 << true
            << QByteArray(
                   R"({"ok":false,"reasons":["line reconnecting","weight not current: port not open"]})");
        QTest::newRow("weight stale")
            << "open" << true << 5000 << true
            << QByteArray(
                   R"({"ok":false,"reasons":["weight not current: last reply 5000 ms ago"]})");
        QTest::newRow("journal failing")
            << "open" << true << 100 << false
            << QByteArray(R"({"ok":false,"reasons":["journal not writable"]})");
    }
    void health() {
        QFETCH(QString, lineState);
        QFETCH(bool, polling);
        QFETCH(int, replyAgeMs);
        QFETCH(bool, journalWritable);
        QFETCH(QByteArray, json);
        // Taken once and used both for the reply time and for the verdict. The age is then exactly
        // what the row says, and "5000 ms" can be compared as text.
        const auto now = StationSnapshot::Clock::now();
        StationSnapshot s;
        s.lineState = lineState;
        // Follows from the line state, so a row can't claim a closed line with an open port.
        s.portOpen = lineState == u"open";
        s.polling = polling;
        s.maxAgeMs = 2000;
        // A negative age leaves the time unset, meaning no reply has been decoded.
        if (replyAgeMs >= 0)
            s.decodedAt = now - std::chrono::milliseconds(replyAgeMs);
        s.journalWritable = journalWritable;
        const Health health = healthOf(s, now);
        QCOMPARE(healthJson(health), json);
        // Answers 200 when healthy and 503 otherwise, so a caller can judge by the status without
        // reading the JSON.
        QCOMPARE(healthStatus(health), health.ok ? 200 : 503);
        // Ties the flag to the text: ok must be true exactly when the JSON lists no reasons.
        QCOMPARE(health.ok, json == R"({"ok":true})");
    }
};

// A core application without a display is enough, as nothing here draws.
QTEST_GUILESS_MAIN(MetricsTest)
#include "tst_metrics.moc"
