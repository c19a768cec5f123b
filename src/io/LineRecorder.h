#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <optional>

namespace kelvarin {

// What passed a port, one record a line (docs/line-recording.md):
//   <microseconds since the recording began> <port> <in|out|open|close> <bytes in hex>
// The first line is a comment with the wall-clock time the recording began.
struct LineRecord {
    enum class Kind { In, Out, Open, Close };
    qint64 micros = 0;
    QString port;
    Kind kind = Kind::In;
    QByteArray bytes;
};

// The text of a record, without its end of line; spaces in the port name are written %20.
QString formatLineRecord(const LineRecord& record);
// A record's line, or nothing for a comment, an empty line or a line that is no record.
std::optional<LineRecord> parseLineRecord(QStringView line);

// Writes every byte in and out of the ports it is handed to, for a support case. One
// recorder serves every port of the program (on the main thread).
class LineRecorder {
public:
    // Appends to `path`. Throws StationError "Unable to write to <path>".
    explicit LineRecorder(const QString& path);

    void record(const QString& port, LineRecord::Kind kind, const QByteArray& bytes = {});
    QString path() const { return file_.fileName(); }

private:
    QFile file_;
    QElapsedTimer clock_;
};

} // namespace kelvarin
