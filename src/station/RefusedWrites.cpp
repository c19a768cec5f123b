/*
 * Turns refused writes into journal records and operator log lines. Each refusal goes to digest_,
 * which decides when a record is due; records come out of refused itself, the timer's ticks or
 * flush, and all pass through write.
 */
#include "station/RefusedWrites.h"

#include "station/JournalRecorder.h"
#include "station/StationView.h"

namespace kelvarin {

RefusedWrites::RefusedWrites(StationView& view, JournalRecorder& journal, Options options,
                             QObject* parent)
    : QObject(parent), view_(view), journal_(journal), digest_(options.digest),
      throttle_(options.throttle) {
    due_.setInterval(int(options.dueEvery.count()));
    connect(&due_, &QTimer::timeout, this, [this] {
        for (const JournalRecord& record : digest_.due())
            write(record);
    });
    due_.start();
}

void RefusedWrites::refused(const QString& source, const QString& cause, Told told) {
    // Noted before the digest is asked, because write may run within this call and looks the cause
    // up. The log then skips that cause from every source.
    if (told == Told::Already)
        toldElsewhere_.insert(cause);
    if (const std::optional<JournalRecord> record = digest_.refused(source, cause))
        write(*record);
}

void RefusedWrites::flush() {
    for (const JournalRecord& record : digest_.flush())
        write(record);
}

void RefusedWrites::write(const JournalRecord& record) {
    const JournalFact fact = record.facts.value(QStringLiteral("count"));
    const qint64* count = std::get_if<qint64>(&fact);
    // The cause is the station's own words; the source may carry a broker client's id.
    QString source = record.source.left(64);
    for (QChar& c : source) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u'?';
    }
    QString line =
        QStringLiteral("Запись отклонена: ") + record.detail + QStringLiteral(" (") + source + u')';
    // A count of 3 is appended to the line; a count of 1, or none, adds nothing.
    if (count && *count > 1)
        line += QStringLiteral(", раз за минуту: ") + QString::number(*count);
    if (!toldElsewhere_.contains(record.detail))
        view_.logLine(line, LogLine::Event);
    // The journal gets the record with its source neither cut nor cleaned.
    journal_.refusal(record);
}

} // namespace kelvarin
