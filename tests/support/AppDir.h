#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kelvarin::test {

// A folder that stands for the executable's folder: the ten light pictures copied in,
// and a "config.ini" when the test gives one.
class AppDir {
public:
    explicit AppDir(bool withPictures = true);
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    QString configPath() const { return file(QStringLiteral("config.ini")); }
    void writeConfig(const QByteArray& text) const;
    QByteArray readConfig() const;

private:
    QTemporaryDir dir_;
};

} // namespace kelvarin::test
