/*
 * Turns traffic on named ports into lines of text and back. What formatLineRecord writes,
 * parseLineRecord must be able to undo, so a change to the one needs the same change in the other.
 * LineRecorder stamps each event with the time since it was made, formats it and flushes it to the
 * file.
 */
#include "io/LineRecorder.h"

#include "core/StationError.h"

#include <QDateTime>
#include <QStringList>

namespace kelvarin {

namespace {

// In the order of LineRecord::Kind: a kind's number is its place here, for writing and for
// reading.
const QStringList KindNames{QStringLiteral("in"), QStringLiteral("out"), QStringLiteral("open"),
                            QStringLiteral("close")};

} // namespace

QString formatLineRecord(const LineRecord& record) {
    QString port = record.port;
    // The percent sign goes first: "a b" becomes "a%20b", where the other order would make it
    // "a%2520b". Reading undoes the two in reverse.
    port.replace('%', QStringLiteral("%25")).replace(' ', QStringLiteral("%20"));
    QString line =
        QStringLiteral("%1 %2 %3").arg(record.micros).arg(port, KindNames[int(record.kind)]);
    if (!record.bytes.isEmpty())
        line += ' ' + QString::fromLatin1(record.bytes.toHex());
    return line;
}

std::optional<LineRecord> parseLineRecord(QStringView line) {
    if (line.startsWith('#'))
        return std::nullopt;
    const QList<QStringView> fields = line.trimmed().split(' ', Qt::SkipEmptyParts);
    if (fields.size() < 3 || fields.size() > 4)
        return std::nullopt;
    LineRecord record;
    bool ok = false;
    record.micros = fields[0].toLongLong(&ok);
    const qsizetype kind = KindNames.indexOf(fields[2].toString());
    if (!ok || record.micros < 0 || kind < 0)
        return std::nullopt;
    record.port = fields[1]
                      .toString()
                      .replace(QStringLiteral("%20"), QStringLiteral(" "))
                      .replace(QStringLiteral("%25"), QStringLiteral("%"));
    record.kind = LineRecord::Kind(kind);
    if (fields.size() == 4) {
        const QByteArray hex = fields[3].toLatin1();
        record.bytes = QByteArray::fromHex(hex);
        // fromHex passes over characters that are no hex digits, so "zz41" would read as one byte;
        // written back it is "41", which differs, and the line is refused.
        if (hex.size() % 2 != 0 || record.bytes.toHex() != hex.toLower())
            return std::nullopt;
    }
    return record;
}

LineRecorder::LineRecorder(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        throw StationError(QStringLiteral("Unable to write to %1").arg(path));
    // Times count from here, so they begin again near 0 after each "#" line of a file appended to.
    clock_.start();
    const QString began = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    file_.write(QStringLiteral("# kelvarin line recording 1, began %1\n").arg(began).toUtf8());
    file_.flush();
}

void LineRecorder::record(const QString& port, LineRecord::Kind kind, const QByteArray& bytes) {
    const LineRecord record{clock_.nsecsElapsed() / 1000, port, kind, bytes};
    file_.write(formatLineRecord(record).toUtf8() + '\n');
    file_.flush(); // a support case often ends in a crash or a kill
}

} // namespace kelvarin
