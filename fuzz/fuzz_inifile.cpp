// The settings file reader: the input is the whole file. Every key the program reads is read
// with the reader it uses; then one key is written and must read back as written.

#include "FuzzCheck.h"
#include "core/IniFile.h"
#include "core/StationError.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace kelvarin;

namespace {

struct Key {
    const char16_t* section;
    const char16_t* name;
    enum class Kind { String, Integer, Bool } kind;
};

// The ten keys of config.ini, each read as the program reads it.
constexpr Key keys[] = {
    {u"Connection", u"Port", Key::Kind::String},   {u"Connection", u"BaudRate", Key::Kind::String},
    {u"Connection", u"AutoOpen", Key::Kind::Bool}, {u"System", u"AutoStart", Key::Kind::Bool},
    {u"System", u"Debug", Key::Kind::Bool},        {u"System", u"PromptClose", Key::Kind::Bool},
    {u"System", u"Tray", Key::Kind::Bool},         {u"Network", u"NetPort", Key::Kind::Integer},
    {u"Network", u"AutoStart", Key::Kind::Bool},   {u"Weight", u"Number", Key::Kind::Integer},
};

const QString& filePath() {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("config.ini"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString& path = filePath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    IniFile ini(path);
    for (const Key& key : keys) {
        switch (key.kind) {
        case Key::Kind::String:
            (void)ini.readString(key.section, key.name, QStringLiteral("default"));
            break;
        case Key::Kind::Integer: {
            const qint32 a = ini.readInteger(key.section, key.name, 17000);
            const qint32 b = ini.readInteger(key.section, key.name, -1);
            // A value that is a number gives it whatever the default.
            FUZZ_CHECK(a == b || (a == 17000 && b == -1));
            break;
        }
        case Key::Kind::Bool:
            (void)ini.readBool(key.section, key.name, false);
            break;
        }
    }

    // One key, picked by the input, gets a value taken from the input's first bytes; it reads
    // back as written: one line, without the blanks around it.
    const Key& key = keys[size % std::size(keys)];
    QString value = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                      static_cast<qsizetype>(std::min<std::size_t>(size, 24)));
    try {
        ini.writeString(key.section, key.name, value);
    } catch (const StationError&) {
        std::abort(); // the file is ours and writable: a write must not fail
    }
    value.remove(u'\r');
    value.remove(u'\n');
    FUZZ_CHECK(ini.readString(key.section, key.name, QStringLiteral("\x01missing")) ==
               value.trimmed());
    return 0;
}
