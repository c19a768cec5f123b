#include "support/AppDir.h"

#include <QDir>
#include <QFile>

namespace kelvarin::test {

AppDir::AppDir(bool withPictures) {
    if (!withPictures)
        return;
    const QDir assets(QStringLiteral(KELVARIN_ASSETS_DIR));
    for (const QString& name : assets.entryList({QStringLiteral("*.bmp")}, QDir::Files))
        QFile::copy(assets.filePath(name), dir_.filePath(name));
}

void AppDir::writeConfig(const QByteArray& text) const {
    QFile config(configPath());
    if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        config.write(text);
    // As a careful operator keeps a file that may hold a secret: its owner's alone.
    config.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QByteArray AppDir::readConfig() const {
    QFile config(configPath());
    return config.open(QIODevice::ReadOnly) ? config.readAll() : QByteArray();
}

} // namespace kelvarin::test
