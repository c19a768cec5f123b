#pragma once

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>

namespace kelvarin {

// Lamps of lights 1 and 3 stand on the left of their pair (bar on the right edge), lamps of
// lights 2 and 4 on the right (bar on the left edge), so a pair shows back to back.
enum class LampSide { Left, Right };
enum class LampColour { Unlit, Red, Green };
enum class ArrowColour { Blue, Red, Green };
enum class ArrowDirection { Right, Left };

inline constexpr int LampSize = 32;
inline constexpr int BuiltinArrowSize = 64;

// The pictures, drawn at their size as 24-bit images on the button face colour.
QImage drawLamp(LampColour colour, LampSide side);
QImage drawArrow(ArrowColour colour, ArrowDirection direction, int size);

// The main window's built-in pictures, shown until the first load from the files.
QPixmap builtinLamp(LampSide side);
QPixmap builtinArrow(ArrowDirection direction);

// The ten picture files the main window reads beside the executable.
enum Picture {
    NoneLeft,
    NoneRight,
    RedLeft,
    RedRight,
    GreenLeft,
    GreenRight,
    ArrowRightRed,
    ArrowRightGreen,
    ArrowLeftRed,
    ArrowLeftGreen,
    PictureCount
};
QString pictureFileName(Picture picture);

// Reads a Windows bitmap file. Throws StationError naming the file when it cannot be opened
// ("Cannot open file "<path>". <reason>") or is not a valid bitmap
// ("Bitmap image is not valid: "<path>"").
QPixmap loadBitmapFile(const QString& path);

} // namespace kelvarin
