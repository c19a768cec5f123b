#include "core/IniFile.h"

#include "core/Ascii.h"
#include "core/ReadOnlyFile.h"
#include "core/StationError.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <limits>
#include <optional>
#include <vector>

namespace kelvarin {

namespace {

// One line of the file as bytes: [begin, contentEnd) is its text, [contentEnd, end) its
// line break ("\n", "\r\n" or nothing on the last line).
struct Line {
    enum class Kind { Other, Section, Key, Blank, Comment };
    qsizetype begin = 0;
    qsizetype contentEnd = 0;
    qsizetype end = 0;
    Kind kind = Kind::Other;
    QString name;  // section name or key, trimmed
    QString value; // value of a key, trimmed
};

Line classify(const QByteArray& bytes, qsizetype begin, qsizetype contentEnd, qsizetype end) {
    Line line{begin, contentEnd, end, Line::Kind::Other, {}, {}};
    const QString text =
        QString::fromUtf8(QByteArrayView(bytes.constData() + begin, contentEnd - begin)).trimmed();
    if (text.isEmpty() || text.startsWith(u';')) {
        line.kind = text.isEmpty() ? Line::Kind::Blank : Line::Kind::Comment;
        return line;
    }
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close > 0) {
            line.kind = Line::Kind::Section;
            line.name = text.mid(1, close - 1).trimmed();
        }
        return line;
    }
    const qsizetype eq = text.indexOf(u'=');
    if (eq >= 0) {
        line.kind = Line::Kind::Key;
        line.name = text.left(eq).trimmed();
        line.value = text.mid(eq + 1).trimmed();
    }
    return line;
}

std::vector<Line> splitLines(const QByteArray& bytes) {
    std::vector<Line> lines;
    qsizetype pos = 0;
    // A UTF-8 byte-order mark is not part of the first line's text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        pos = 3;
    while (pos < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', pos);
        const qsizetype end = nl < 0 ? bytes.size() : nl + 1;
        qsizetype contentEnd = nl < 0 ? bytes.size() : nl;
        if (contentEnd > pos && bytes[contentEnd - 1] == '\r')
            --contentEnd;
        lines.push_back(classify(bytes, pos, contentEnd, end));
        pos = end;
    }
    return lines;
}

QByteArray readBytes(const QString& path) {
    // Only a regular file: a device such as /dev/zero would never end.
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A settings file is small; anything larger is no settings file.
constexpr qint64 MaxTextBytes = 1 << 20;

// A ";" comment: nothing in it is read.
bool isCommentLine(QByteArrayView line) {
    return line.trimmed().startsWith(';');
}

// Why `bytes` are no settings text, or empty. Line breaks, tabs and UTF-8 are text; a NUL
// (binary data, UTF-16) or another control byte is not. A comment may hold bytes that are
// not UTF-8 (an old file's notes in an 8-bit code page): it is never read, and a value is
// never guessed from another encoding.
QString textProblem(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return QStringLiteral("it is UTF-16 text; save it as UTF-8");
    int lineNumber = 1;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        const bool end = i == bytes.size();
        const unsigned char c = end ? '\n' : static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = utf8(QByteArrayView(bytes).sliced(lineStart, i - lineStart));
            Q_UNUSED(decoded); // decoding happens in the conversion to QString
            if (utf8.hasError() &&
                !isCommentLine(QByteArrayView(bytes).sliced(lineStart, i - lineStart)))
                return QStringLiteral("line %1 is not UTF-8 text").arg(lineNumber);
            ++lineNumber;
            lineStart = i + 1;
        } else if (c == 0) {
            return QStringLiteral("line %1 holds a NUL byte (binary data or UTF-16 text)")
                .arg(lineNumber);
        } else if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
            return QStringLiteral("line %1 holds the control byte 0x%2")
                .arg(lineNumber)
                .arg(int(c), 2, 16, QLatin1Char('0'));
        }
    }
    return {};
}

// Where the section starts (its header line) and ends (the next header or the end).
struct SectionRange {
    std::size_t header = 0;
    std::size_t end = 0;
};

std::optional<SectionRange> findSection(const std::vector<Line>& lines, QStringView section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Line::Kind::Section || !asciiEqualsNoCase(lines[i].name, section))
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != Line::Kind::Section)
            ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> findKey(const std::vector<Line>& lines, SectionRange range,
                                   QStringView key) {
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        if (lines[i].kind == Line::Kind::Key && asciiEqualsNoCase(lines[i].name, key))
            return i;
    }
    return std::nullopt;
}

QByteArray lineBreakOf(const QByteArray& bytes) {
    const qsizetype nl = bytes.indexOf('\n');
    if (nl >= 0)
        return nl > 0 && bytes[nl - 1] == '\r' ? QByteArrayLiteral("\r\n")
                                               : QByteArrayLiteral("\n");
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

// A value may not break its line.
QString oneLine(const QString& value) {
    QString v = value;
    v.remove(u'\r');
    v.remove(u'\n');
    return v;
}

std::optional<qint32> parseInteger(QStringView text) {
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        // Hexadecimal holds the 32 bits as they are: 0xFFFFFFFF is -1.
        quint64 v = 0;
        for (QChar ch : text.mid(2)) {
            const int digit = hexDigitValue(ch.unicode());
            if (digit < 0)
                return std::nullopt;
            v = v * 16 + quint64(digit);
            if (v > 0xFFFFFFFFu)
                return std::nullopt;
        }
        return qint32(quint32(v));
    }
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(v);
}

} // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {}

bool IniFile::exists() const {
    return QFileInfo::exists(path_);
}

IniContents IniFile::contents() const {
    const auto failure = [this](const QString& why) {
        return StationError(
            QStringLiteral("The settings file %1 cannot be read as text: %2").arg(path_, why));
    };
    const QFileInfo info(path_);
    if (!info.exists())
        return {};
    if (info.isDir())
        throw failure(QStringLiteral("it is a folder"));
    if (!info.isFile())
        throw failure(QStringLiteral("it is not a regular file"));
    if (info.size() > MaxTextBytes)
        throw failure(QStringLiteral("it is larger than %1 bytes").arg(MaxTextBytes));
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        throw failure(QStringLiteral("it cannot be opened (%1)").arg(file.errorString()));
    const QByteArray bytes = file.read(MaxTextBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw failure(QStringLiteral("it cannot be read (%1)").arg(file.errorString()));
    if (bytes.size() > MaxTextBytes)
        throw failure(QStringLiteral("it is larger than %1 bytes").arg(MaxTextBytes));
    if (const QString why = textProblem(bytes); !why.isEmpty())
        throw failure(why);

    IniContents contents;
    int number = 0;
    for (const Line& line : splitLines(bytes)) {
        IniLine seen;
        seen.number = ++number;
        seen.name = line.name;
        seen.value = line.value;
        switch (line.kind) {
        case Line::Kind::Blank:
            seen.kind = IniLine::Kind::Blank;
            break;
        case Line::Kind::Comment:
            seen.kind = IniLine::Kind::Comment;
            break;
        case Line::Kind::Section:
            seen.kind = IniLine::Kind::Section;
            contents.sections.push_back({line.name, seen.number});
            break;
        case Line::Kind::Key:
            seen.kind = IniLine::Kind::KeyValue;
            break;
        case Line::Kind::Other:
            seen.kind = IniLine::Kind::Other;
            break;
        }
        seen.section = int(contents.sections.size()) - 1;
        contents.lines.push_back(std::move(seen));
    }
    return contents;
}

QString IniFile::readString(QStringView section, QStringView key,
                            const QString& defaultValue) const {
    const QByteArray bytes = readBytes(path_);
    const std::vector<Line> lines = splitLines(bytes);
    const auto range = findSection(lines, section);
    if (!range)
        return defaultValue;
    const auto at = findKey(lines, *range, key);
    return at ? lines[*at].value : defaultValue;
}

qint32 IniFile::readInteger(QStringView section, QStringView key, qint32 defaultValue) const {
    const QString text = readString(section, key, QString());
    return parseInteger(text).value_or(defaultValue);
}

bool IniFile::readBool(QStringView section, QStringView key, bool defaultValue) const {
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::writeString(QStringView section, QStringView key, const QString& value) {
    const auto failure = [this] {
        return StationError(QString("Unable to write to %1").arg(path_));
    };

    const QFileInfo info(path_);
    if (info.exists()) {
        // Also a file this user may not write: renaming the new text over it would replace
        // it all the same.
        if (!info.isFile() || !info.isWritable() || isMarkedReadOnly(info))
            throw failure();
    } else {
        const QFileInfo folder(info.absolutePath());
        if (!folder.isDir() || !folder.isWritable())
            throw failure();
    }

    QByteArray bytes;
    if (info.exists()) {
        QFile current(path_);
        if (!current.open(QIODevice::ReadOnly))
            throw failure();
        bytes = current.readAll();
        if (current.error() != QFileDevice::NoError)
            throw failure();
    }

    const std::vector<Line> lines = splitLines(bytes);
    const QByteArray eol = lineBreakOf(bytes);
    const auto range = findSection(lines, section);

    QByteArray out;
    out.reserve(bytes.size() + key.size() + value.size() + section.size() + 8);
    if (!range) {
        out = bytes;
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += eol;
        out += "[" + section.toUtf8() + "]" + eol;
        out += key.toUtf8() + "=" + oneLine(value).toUtf8() + eol;
    } else if (const auto at = findKey(lines, *range, key)) {
        const Line& line = lines[*at];
        out += bytes.left(line.begin);
        out += line.name.toUtf8() + "=" + oneLine(value).toUtf8();
        out += bytes.mid(line.contentEnd);
    } else {
        // After the last key line of the section, or right after its header.
        std::size_t after = range->header;
        for (std::size_t i = range->header + 1; i < range->end; ++i) {
            if (lines[i].kind == Line::Kind::Key)
                after = i;
        }
        const Line& anchor = lines[after];
        out += bytes.left(anchor.end);
        // The last line may lack its line break; a lone "\r" at its end is no break either.
        if (!out.endsWith('\n'))
            out += eol;
        out += key.toUtf8() + "=" + oneLine(value).toUtf8() + eol;
        out += bytes.mid(anchor.end);
    }

    // QSaveFile writes a temporary file beside the target, syncs it to disk and renames it
    // over the target, keeping the target's permissions.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        throw failure();
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        throw failure();
    }
    if (!file.commit())
        throw failure();
}

void IniFile::writeInteger(QStringView section, QStringView key, qint32 value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(QStringView section, QStringView key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

SettingLookup lookupIn(const IniFile& file) {
    IniContents contents;
    try {
        contents = file.contents();
    } catch (const StationError&) {
        // none: the classic keys read their defaults from such a file too
    }
    return [contents = std::move(contents)](QStringView section,
                                            QStringView key) -> std::optional<QString> {
        int index = -1;
        for (std::size_t i = 0; i < contents.sections.size() && index < 0; ++i) {
            if (contents.sections[i].name.compare(section, Qt::CaseInsensitive) == 0)
                index = int(i);
        }
        if (index < 0)
            return std::nullopt;
        for (const IniLine& line : contents.lines) {
            if (line.section == index && line.kind == IniLine::Kind::KeyValue &&
                line.name.compare(key, Qt::CaseInsensitive) == 0)
                return line.value;
        }
        return std::nullopt;
    };
}

} // namespace kelvarin
