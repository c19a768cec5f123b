#pragma once

#include "journal/JournalRecord.h"
#include "journal/JournalWriter.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtTest>

namespace kelvarin::test {

// A light change at a given time, as the station would journal it.
inline JournalRecord lightChange(const QDateTime& time, const QString& source, const QString& from,
                                 const QString& to) {
    JournalRecord r;
    r.time = time;
    r.kind = JournalKind::Light;
    r.event = QStringLiteral("change");
    r.source = source;
    r.oldState = from;
    r.newState = to;
    r.delivery = QStringLiteral("Success");
    r.weight = {1234.5, 42, true, true, 120};
    return r;
}

// The first day of the journals tests write.
inline QDate journalDay0() {
    return QDate(2025, 3, 4);
}

// Writes `perDay` light changes on each of `days` UTC days from journalDay0() into the
// journal at `dir`, ten minutes apart from 08:00 (keyed with `key` when one is given);
// returns them as written.
inline QList<JournalRecord> writeJournalDays(const QString& dir, int days, int perDay,
                                             const QByteArray& key = {}) {
    JournalWriter writer(dir, 0, key);
    QList<JournalRecord> written;
    for (int d = 0; d < days; ++d) {
        for (int i = 0; i < perDay; ++i) {
            const QDateTime at(journalDay0().addDays(d), QTime(8, 0).addSecs(600 * i), Qt::UTC);
            JournalRecord r = lightChange(at, QStringLiteral("button %1").arg(i % 12 + 1),
                                          QStringLiteral("0000"), QStringLiteral("0100"));
            if (!writer.append(r)) {
                qWarning("%s", qPrintable(writer.errorString()));
                return {};
            }
            written << r;
        }
    }
    return written;
}

} // namespace kelvarin::test
