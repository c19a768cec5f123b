#pragma once

// Counters, gauges and histograms with labels, and their Prometheus text exposition. Any
// thread may update a metric: a value is an atomic, so the HTTP I/O thread and the main
// thread never wait for each other; only finding a labelled child for the first time, and
// the exposition, take a family's short lock. Callers on a hot path keep the child they got.
// Uses the standard library only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::metrics {

// The Content-Type of the exposition.
inline constexpr std::string_view ContentType = "text/plain; version=0.0.4; charset=utf-8";

// Label values, in the order of the family's label names.
using LabelValues = std::vector<std::string>;

// Only goes up (a restart starts it at 0 again, as Prometheus expects).
class Counter {
public:
    void inc(std::uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

class Gauge {
public:
    void set(double v) noexcept { value_.store(v, std::memory_order_relaxed); }
    void add(double d) noexcept { value_.fetch_add(d, std::memory_order_relaxed); }
    double value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> value_{0};
};

// Counts observations into buckets by upper bound (each observation goes to the first bound
// it does not exceed, or past the last one), and keeps their sum.
class Histogram {
public:
    // `bounds`: ascending and finite; +Inf is added by the exposition.
    explicit Histogram(std::vector<double> bounds);
    void observe(double value) noexcept;

    const std::vector<double>& bounds() const { return bounds_; }
    struct Counts {
        std::vector<std::uint64_t> cumulative; // one per bound, then +Inf (= count)
        double sum = 0;
    };
    Counts counts() const;

private:
    std::vector<double> bounds_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_; // bounds_.size() + 1
    std::atomic<double> sum_{0};
};

// Buckets for durations in seconds, from 100 µs to 10 s.
std::vector<double> durationBuckets();

class FamilyBase {
public:
    FamilyBase(std::string name, std::string help, std::vector<std::string> labelNames);
    virtual ~FamilyBase() = default;
    const std::string& name() const { return name_; }
    // Appends HELP, TYPE and every sample.
    void write(std::string& out) const;

protected:
    virtual std::string_view type() const = 0;
    // With the lock held: the samples of every child, sorted by their label values.
    virtual void writeSamples(std::string& out) const = 0;
    // `{a="x",b="y"}` for the values, with one more label when `extra` is not empty.
    std::string labelText(const LabelValues& values, std::string_view extraName = {},
                          std::string_view extraValue = {}) const;
    void checkArity(const LabelValues& values) const;

    const std::string name_;
    const std::string help_;
    const std::vector<std::string> labelNames_;
    mutable std::mutex mutex_;
};

template <class Metric> class Family final : public FamilyBase {
public:
    using Make = std::function<std::unique_ptr<Metric>()>;
    Family(std::string name, std::string help, std::vector<std::string> labelNames, Make make)
        : FamilyBase(std::move(name), std::move(help), std::move(labelNames)),
          make_(std::move(make)) {}

    // The child with these label values, made on first use; it stays where it is for the
    // family's life. Throws std::invalid_argument when the number of values is wrong.
    Metric& labels(const LabelValues& values) {
        checkArity(values);
        const std::lock_guard lock(mutex_);
        std::unique_ptr<Metric>& child = children_[values];
        if (!child)
            child = make_();
        return *child;
    }
    // The one child of a family without labels.
    Metric& get() { return labels({}); }

private:
    std::string_view type() const override;
    void writeSamples(std::string& out) const override;

    Make make_;
    std::map<LabelValues, std::unique_ptr<Metric>> children_;
};

// Defined in Metrics.cpp for the three kinds.
template <> std::string_view Family<Counter>::type() const;
template <> void Family<Counter>::writeSamples(std::string& out) const;
template <> std::string_view Family<Gauge>::type() const;
template <> void Family<Gauge>::writeSamples(std::string& out) const;
template <> std::string_view Family<Histogram>::type() const;
template <> void Family<Histogram>::writeSamples(std::string& out) const;

// The metrics of one program. Families are registered at set-up; updates and expositions
// may come from any thread afterwards.
class Registry {
public:
    // Throws std::invalid_argument for a name or label name Prometheus would not take, or
    // a name registered twice.
    Family<Counter>& counter(std::string name, std::string help,
                             std::vector<std::string> labelNames = {});
    Family<Gauge>& gauge(std::string name, std::string help,
                         std::vector<std::string> labelNames = {});
    Family<Histogram>& histogram(std::string name, std::string help,
                                 std::vector<std::string> labelNames, std::vector<double> bounds);
    // A gauge whose value is read when the exposition is made, on the thread making it:
    // `read` must be cheap and safe from any thread.
    void gaugeFunction(std::string name, std::string help, std::function<double()> read);

    // Every family in the text format, in the order registered.
    std::string exposition() const;

private:
    template <class F> F& add(std::unique_ptr<F> family);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<FamilyBase>> families_;
};

// The text format's pieces, for tests and for callers that write their own samples.
std::string escapeHelp(std::string_view text);
std::string escapeLabelValue(std::string_view text);
// Shortest text that reads back as the same double; "+Inf", "-Inf", "NaN".
std::string formatValue(double value);
bool isValidMetricName(std::string_view name);
bool isValidLabelName(std::string_view name);

} // namespace kelvarin::metrics
