#pragma once

// The pictures the program ships with, drawn: the committed assets/ came from these.

#include <QImage>
#include <QList>
#include <QString>

namespace kelvarin {

inline constexpr int FileArrowSize = 65;
inline constexpr int LogoSize = 150;

// The maker's logo for the about dialog, with an alpha channel.
QImage drawLogo();

// Each picture file's name and the picture drawn for it.
struct PictureFile {
    QString name;
    QImage image;
};
QList<PictureFile> pictureFiles();

} // namespace kelvarin
