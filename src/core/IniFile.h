#pragma once

#include <QString>
#include <QStringView>

namespace kelvarin {

// A Windows INI (profile) file read and written straight through: every read parses the
// file as it is on disk now, every write is in the file when it returns. Sections and keys
// match without regard to (ASCII) case. A write changes or adds only its own line and
// keeps every other line byte for byte; it replaces the file atomically, so a crash or a
// full disk keeps the old file whole.
class IniFile {
public:
    explicit IniFile(QString path);

    const QString& path() const { return path_; }
    bool exists() const;

    // Never fails: a missing file, section or key gives the default.
    QString readString(QStringView section, QStringView key, const QString& defaultValue) const;
    // Decimal, or hexadecimal after "0x"/"0X" (more than two characters); anything that is
    // not a whole 32-bit number gives the default.
    qint32 readInteger(QStringView section, QStringView key, qint32 defaultValue) const;
    // On for a whole number other than 0, off for 0, the default otherwise.
    bool readBool(QStringView section, QStringView key, bool defaultValue) const;

    // Throws StationError "Unable to write to <path>" and leaves the file as it was.
    void writeString(QStringView section, QStringView key, const QString& value);
    void writeInteger(QStringView section, QStringView key, qint32 value);
    void writeBool(QStringView section, QStringView key, bool value);

private:
    QString path_;
};

} // namespace kelvarin
