/*
 * Keeps a program's metrics and writes them as Prometheus text. The registry owns the families,
 * and a labelled family owns its children, whose values are atomics. An exposition takes the
 * registry's lock, then each family's in turn, and reads the children while other threads go on
 * updating them. Names and histogram bounds are checked when a family is registered, with an
 * exception for a bad one, so the writing code relies on them.
 */
#include "metrics/Metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace kelvarin::metrics {

namespace {

// Compares ranges because std::isalpha would depend on the locale. ':' is left to
// isValidMetricName(), since label names may not hold it.
bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}

// The largest value, 18446744073709551615, has 20 digits, so the buffer holds any.
void appendUnsigned(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// One gauge read through a function at each exposition.
class FunctionGauge final : public FamilyBase {
public:
    FunctionGauge(std::string name, std::string help, std::function<double()> read)
        : FamilyBase(std::move(name), std::move(help), {}), read_(std::move(read)) {}

private:
    std::string_view type() const override { return "gauge"; }
    // Runs under the family's lock and, within exposition(), the registry's too. Neither mutex is
    // recursive, so read_ must not register a metric or ask for the exposition itself.
    void writeSamples(std::string& out) const override {
        double value = NAN;
        try {
            // An empty function throws std::bad_function_call here and so gives NaN as well.
            value = read_();
        } catch (...) {
            // A value that cannot be read is no number, not a failed scrape.
        }
        out += name_;
        out += ' ';
        out += formatValue(value);
        out += '\n';
    }
    std::function<double()> read_;
};

} // namespace

// ---- text format ------------------------------------------------------------------------

std::string escapeHelp(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A raw newline would end the HELP line early. Each character is judged once, so the added
    // backslashes are not escaped again.
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Escapes the quote as well, unlike escapeHelp(), because the value stands between quotes: a"b
// becomes a\"b.
std::string escapeLabelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string formatValue(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    // Shortest; written out (0.0001, not 1e-04) but for the very small and very large.
    const double size = std::fabs(value);
    // Zero is named apart because it lies below 1e-4 and would come out as "0e+00". 0.00005 is
    // written as "5e-05", 1e20 with all its 21 digits.
    const bool plain = size == 0 || (size >= 1e-4 && size < 1e21);
    const auto end = std::to_chars(text, text + sizeof text, value,
                                   plain ? std::chars_format::fixed : std::chars_format::scientific)
                         .ptr;
    return std::string(text, end);
}

bool isValidMetricName(std::string_view name) {
    if (name.empty() || !(isNameStart(name[0]) || name[0] == ':'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return isNameChar(c) || c == ':'; });
}

bool isValidLabelName(std::string_view name) {
    if (name.empty() || !isNameStart(name[0]) || name.starts_with("__"))
        return false;
    return std::all_of(name.begin(), name.end(), isNameChar);
}

// ---- histogram --------------------------------------------------------------------------

Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)),
      buckets_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_.size() + 1)) {
    // The order of the tests counts: equal bounds are sure to be neighbours only in a sorted list.
    // The finite test also catches a NaN, which can slip through the comparisons. An empty list
    // passes and leaves the one bucket for +Inf.
    if (!std::is_sorted(bounds_.begin(), bounds_.end()) ||
        std::adjacent_find(bounds_.begin(), bounds_.end()) != bounds_.end() ||
        std::any_of(bounds_.begin(), bounds_.end(), [](double b) { return !std::isfinite(b); }))
        throw std::invalid_argument("histogram bounds must be finite and strictly ascending");
}

// Finds the first bound not below the value. With bounds {1, 2.5}, 1 goes to bucket 0, 2 to bucket
// 1 and 3 to bucket 2, the extra one past the last bound.
void Histogram::observe(double value) noexcept {
    const auto bucket =
        std::size_t(std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(value, std::memory_order_relaxed);
}

// Buckets hold their own counts and are summed up here: 3, 1, 2 become 3, 4, 6. Taking the total
// from the same loads keeps the row from ever falling, even during updates; the sum is loaded
// apart and may differ by observations under way.
Histogram::Counts Histogram::counts() const {
    Counts counts;
    counts.cumulative.reserve(bounds_.size() + 1);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i <= bounds_.size(); ++i) {
        total += buckets_[i].load(std::memory_order_relaxed);
        counts.cumulative.push_back(total);
    }
    counts.sum = sum_.load(std::memory_order_relaxed);
    return counts;
}

std::vector<double> durationBuckets() {
    return {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
            0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
}

// ---- families ---------------------------------------------------------------------------

FamilyBase::FamilyBase(std::string name, std::string help, std::vector<std::string> labelNames)
    : name_(std::move(name)), help_(std::move(help)), labelNames_(std::move(labelNames)) {
    // Tests the members, as the parameters have been moved from.
    if (!isValidMetricName(name_))
        throw std::invalid_argument("not a metric name: " + name_);
    for (const std::string& label : labelNames_) {
        // "le" is the label a histogram adds to its buckets; a second one would clash.
        if (!isValidLabelName(label) || label == "le")
            throw std::invalid_argument("not a label name: " + label);
    }
}

// labelText() finds a value's name by its position, so a surplus value would read past
// labelNames_.
void FamilyBase::checkArity(const LabelValues& values) const {
    if (values.size() != labelNames_.size())
        throw std::invalid_argument(name_ + ": wrong number of label values");
}

void FamilyBase::write(std::string& out) const {
    out += "# HELP ";
    out += name_;
    out += ' ';
    out += escapeHelp(help_);
    out += "\n# TYPE ";
    out += name_;
    out += ' ';
    out += type();
    out += '\n';
    // The lines above need no lock, their members being const. The samples do: labels() may be
    // adding a child to the map on another thread.
    const std::lock_guard lock(mutex_);
    writeSamples(out);
}

// With the label name a, the value x and an extra le of 0.5 this gives {a="x",le="0.5"}.
// extraValue is not escaped, so it must hold no quote, backslash or newline.
std::string FamilyBase::labelText(const LabelValues& values, std::string_view extraName,
                                  std::string_view extraValue) const {
    if (values.empty() && extraName.empty())
        return {};
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ',';
        text += labelNames_[i];
        text += "=\"";
        text += escapeLabelValue(values[i]);
        text += '"';
    }
    if (!extraName.empty()) {
        if (!values.empty())
            text += ',';
        text += extraName;
        text += "=\"";
        text += extraValue;
        text += '"';
    }
    text += '}';
    return text;
}

template <> std::string_view Family<Counter>::type() const {
    return "counter";
}

template <> void Family<Counter>::writeSamples(std::string& out) const {
    for (const auto& [values, counter] : children_) {
        out += name_;
        out += labelText(values);
        out += ' ';
        // Written as an integer, since a double would lose exactness above 2^53.
        appendUnsigned(out, counter->value());
        out += '\n';
    }
}

template <> std::string_view Family<Gauge>::type() const {
    return "gauge";
}

template <> void Family<Gauge>::writeSamples(std::string& out) const {
    for (const auto& [values, gauge] : children_) {
        out += name_;
        out += labelText(values);
        out += ' ';
        out += formatValue(gauge->value());
        out += '\n';
    }
}

template <> std::string_view Family<Histogram>::type() const {
    return "histogram";
}

template <> void Family<Histogram>::writeSamples(std::string& out) const {
    for (const auto& [values, histogram] : children_) {
        // One snapshot serves all lines of a child, so _count equals the +Inf bucket. Bounds {0.5,
        // 1} with 0.25, 0.75 and 3 observed give buckets 1, 2, 3, sum 4 and count 3.
        const Histogram::Counts counts = histogram->counts();
        const std::vector<double>& bounds = histogram->bounds();
        for (std::size_t i = 0; i <= bounds.size(); ++i) {
            out += name_;
            out += "_bucket";
            out += labelText(values, "le", i < bounds.size() ? formatValue(bounds[i]) : "+Inf");
            out += ' ';
            appendUnsigned(out, counts.cumulative[i]);
            out += '\n';
        }
        const std::string labels = labelText(values);
        out += name_ + "_sum" + labels + ' ' + formatValue(counts.sum) + '\n';
        out += name_ + "_count" + labels + ' ';
        appendUnsigned(out, counts.cumulative.back());
        out += '\n';
    }
}

// ---- registry ---------------------------------------------------------------------------

template <class F> F& Registry::add(std::unique_ptr<F> family) {
    const std::lock_guard lock(mutex_);
    for (const auto& known : families_) {
        if (known->name() == family->name())
            throw std::invalid_argument("metric registered twice: " + family->name());
    }
    // Taken before the move empties `family`. It stays valid as families_ grows, because the
    // vector moves the pointers and not the families.
    F& added = *family;
    families_.push_back(std::move(family));
    return added;
}

// Children are made on first use, so until labels() or get() is called the family shows its HELP
// and TYPE lines but no sample.
Family<Counter>& Registry::counter(std::string name, std::string help,
                                   std::vector<std::string> labelNames) {
    return add(std::make_unique<Family<Counter>>(std::move(name), std::move(help),
                                                 std::move(labelNames),
                                                 [] { return std::make_unique<Counter>(); }));
}

Family<Gauge>& Registry::gauge(std::string name, std::string help,
                               std::vector<std::string> labelNames) {
    return add(std::make_unique<Family<Gauge>>(std::move(name), std::move(help),
                                               std::move(labelNames),
                                               [] { return std::make_unique<Gauge>(); }));
}

Family<Histogram>& Registry::histogram(std::string name, std::string help,
                                       std::vector<std::string> labelNames,
                                       std::vector<double> bounds) {
    Histogram check(bounds); // refuses bad bounds at registration, not at first use
    // The maker keeps the bounds and hands each child a copy, so all children have the same
    // buckets.
    return add(std::make_unique<Family<Histogram>>(
        std::move(name), std::move(help), std::move(labelNames),
        [bounds = std::move(bounds)] { return std::make_unique<Histogram>(bounds); }));
}

void Registry::gaugeFunction(std::string name, std::string help, std::function<double()> read) {
    add(std::make_unique<FunctionGauge>(std::move(name), std::move(help), std::move(read)));
}

std::string Registry::exposition() const {
    std::string out;
    // Held throughout, so a registration waits until the text is done.
    const std::lock_guard lock(mutex_);
    for (const auto& family : families_)
        family->write(out);
    return out;
}

} // namespace kelvarin::metrics
