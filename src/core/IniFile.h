#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace kelvarin {

// One line of a settings file as the reader saw it.
struct IniLine {
    enum class Kind {
        Blank,
        Comment,  // ";..."
        Section,  // "[Name]"
        KeyValue, // "Key=Value"
        Other     // anything else: "WriteToken:s3cret", "[broken"
    };
    int number = 0; // from 1
    Kind kind = Kind::Blank;
    QString name;     // a section's name or a key, trimmed
    QString value;    // a key's value, trimmed
    int section = -1; // the section it lies in (an index of IniContents::sections); -1: before any
};

struct IniSection {
    QString name;
    int line = 0; // its header's line number
};

// Everything in the file, in file order, repeated sections and keys included. The reads
// below look at the first section of a name and the first key in it only; this lets a
// checker tell where the file says more than that.
struct IniContents {
    std::vector<IniSection> sections;
    std::vector<IniLine> lines;
};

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

    // The whole file as read now; a missing or empty file has no lines. Throws StationError
    // "The settings file <path> cannot be read as text: <why>" for a file that exists but is
    // no text: a folder or device, unreadable, UTF-16, holding NUL or control bytes, or not
    // UTF-8 outside a ";" comment (a comment in an 8-bit code page is kept as it is).
    IniContents contents() const;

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

// A value of the settings file as it is written there; nothing when the key is absent.
using SettingLookup = std::function<std::optional<QString>(QStringView section, QStringView key)>;

// The file's values as read once, now: the first key in the first section of that name,
// nothing when either is absent. A file that cannot be read as text holds no keys, as
// readString() has it.
SettingLookup lookupIn(const IniFile& file);

} // namespace kelvarin
