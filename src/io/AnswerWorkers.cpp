/*
 * Sizes and stops the worker pool, and turns whatever a job throws into a 500 answer.
 */
#include "io/AnswerWorkers.h"

#include "core/StationError.h"

#include <exception>

namespace kelvarin::http {

// Values below 1 count as 1.
AnswerWorkers::AnswerWorkers(int threads, int maxJobs)
    : pool_(std::size_t(std::max(1, threads))), maxJobs_(std::max(1, maxJobs)) {}

AnswerWorkers::~AnswerWorkers() {
    stop();
}

void AnswerWorkers::stop() {
    pool_.stop();
    pool_.join();
}

// Catches everything, since an exception escaping a pool thread would terminate the program.
HttpAnswer AnswerWorkers::madeSafely(const std::function<HttpAnswer()>& make) {
    try {
        return make();
    } catch (const StationError& e) {
        return {500, e.text()};
    } catch (const std::exception& e) {
        return {500, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {500, QStringLiteral("Internal error")};
    }
}

} // namespace kelvarin::http
