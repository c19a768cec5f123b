/*
 * Rate-limits refusal log lines by the caller's clock while counting every refusal.
 */
#include "devices/RejectReport.h"

namespace kelvarin {

std::optional<QString> RejectReport::refuse(const QString& cause, Clock::time_point now) {
    ++total_;
    ++sinceLine_;
    if (lastLine_ && now - *lastLine_ < period_)
        return std::nullopt;
    QString line = cause;
    // The count includes this refusal: two silent ones before it give 3.
    if (sinceLine_ > 1)
        line += QStringLiteral(" (%1 refused since the last report)").arg(sinceLine_);
    lastLine_ = now;
    sinceLine_ = 0;
    return line;
}

} // namespace kelvarin
