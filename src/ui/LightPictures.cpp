/*
 * Supplies the lamp and arrow pictures in two ways, painted in code or loaded from bitmap files.
 * Each shape is painted in one orientation, a left-hand lamp and a right-pointing arrow, and
 * mirrored for the other, so the two sides match exactly. The built-in pixmaps are the unlit and
 * blue variants of these drawings. For files, pictureFileName gives the name, and loadBitmapFile
 * checks that the pixels are complete before Qt decodes them.
 */
#include "ui/LightPictures.h"

#include "core/StationError.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtEndian>
#include <cstdlib>

namespace kelvarin {

namespace {

// The face colour of a flat button, so that a picture blends into its button.
const QColor ButtonFace(0xF0, 0xF0, 0xF0);

// Gradient stops: from the glow to the rim in a lamp, from top to bottom in an arrow, where dark
// is also the outline.
struct Shades {
    QColor light;
    QColor mid;
    QColor dark;
};

// Unlit leaves the switch for the grey set after it, which also answers for a value outside the
// enum.
Shades lampShades(LampColour colour) {
    switch (colour) {
    case LampColour::Red:
        return {QColor(0xFF, 0x9E, 0x94), QColor(0xE5, 0x25, 0x1E), QColor(0x7A, 0x0E, 0x0A)};
    case LampColour::Green:
        return {QColor(0xB4, 0xF5, 0xB4), QColor(0x22, 0xC0, 0x3A), QColor(0x0A, 0x55, 0x18)};
    case LampColour::Unlit:
        break;
    }
    return {QColor(0xD8, 0xD8, 0xD8), QColor(0x9C, 0x9C, 0x9C), QColor(0x5A, 0x5A, 0x5A)};
}

Shades arrowShades(ArrowColour colour) {
    switch (colour) {
    case ArrowColour::Red:
        return {QColor(0xF4, 0x6A, 0x62), QColor(0xC8, 0x1E, 0x1E), QColor(0x6E, 0x0C, 0x0C)};
    case ArrowColour::Green:
        return {QColor(0x6C, 0xD0, 0x74), QColor(0x20, 0x8C, 0x34), QColor(0x10, 0x4A, 0x1A)};
    case ArrowColour::Blue:
        break;
    }
    return {QColor(0x62, 0xA4, 0xEE), QColor(0x1E, 0x62, 0xC0), QColor(0x0C, 0x34, 0x70)};
}

QImage faceImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(ButtonFace);
    return image;
}

// Drawn as a left-hand lamp: the flat side of the half disc against the bar on the right.
QImage drawLeftLamp(LampColour colour) {
    QImage image = faceImage(LampSize, LampSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal barWidth = 4;
    // With LampSize 32 the flat side is at x = 28 and the centre at (28, 16). The half disc spans
    // x 13 to 28 and y 1 to 31, which leaves a pixel for the outline.
    const qreal flat = LampSize - barWidth; // x of the disc's flat side
    const qreal radius = 15;
    const QPointF centre(flat, LampSize / 2.0);
    const QRectF disc(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);

    QPainterPath half;
    half.moveTo(flat, centre.y() - radius);
    // Angles run counter-clockwise from three o'clock, so this goes from the top through the left
    // side to the bottom.
    half.arcTo(disc, 90, 180);
    half.closeSubpath();

    const Shades s = lampShades(colour);
    QRadialGradient glow(centre + QPointF(-7, -6), radius * 1.3, centre + QPointF(-8, -7));
    glow.setColorAt(0.0, s.light);
    glow.setColorAt(0.45, s.mid);
    glow.setColorAt(1.0, s.dark);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    p.setBrush(glow);
    p.drawPath(half);

    // A soft reflection on the lens.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, colour == LampColour::Unlit ? 70 : 110));
    p.drawEllipse(QRectF(centre.x() - 11, centre.y() - 10, 6, 4));

    // Painted last, so that the bar covers the part of the outline that spills over the flat side.
    p.fillRect(QRectF(flat, 0, barWidth, LampSize), Qt::black);
    return image;
}

QImage drawRightArrow(ArrowColour colour, int size) {
    QImage image = faceImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal s = size;
    // Everything is a share of the size, so the arrow scales: at 64 the margin is 4.48, the head
    // begins at x = 33.28 and the tip is at (59.52, 32).
    const qreal m = s * 0.07;
    const qreal neck = s * 0.52;
    const QPolygonF arrow({
        {m, s * 0.37},
        {neck, s * 0.37},
        {neck, s * 0.13},
        {s - m, s * 0.5},
        {neck, s * 0.87},
        {neck, s * 0.63},
        {m, s * 0.63},
    });

    const Shades sh = arrowShades(colour);
    QLinearGradient fill(0, s * 0.13, 0, s * 0.87);
    fill.setColorAt(0.0, sh.light);
    fill.setColorAt(0.55, sh.mid);
    fill.setColorAt(1.0, sh.dark);
    QPen outline(sh.dark, 1.5);
    outline.setJoinStyle(Qt::RoundJoin);
    p.setPen(outline);
    p.setBrush(fill);
    p.drawPolygon(arrow);
    return image;
}

// Qt reads a bitmap cut off inside its pixels without complaint, filling the rest; such a
// file (one being written, a broken copy) is refused. Only uncompressed bitmaps have a size
// that follows from their header.
bool pixelsComplete(const QByteArray& bytes) {
    if (bytes.size() < 54 || !bytes.startsWith("BM"))
        return true; // not recognisable: the reader itself decides
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const quint32 offBits = qFromLittleEndian<quint32>(data + 10);
    // Widened to 64 bits, so that neither the stride nor the absolute value of the smallest 32-bit
    // height can overflow.
    const qint64 width = qFromLittleEndian<qint32>(data + 18);
    const qint64 height = qFromLittleEndian<qint32>(data + 22);
    const quint16 bitCount = qFromLittleEndian<quint16>(data + 28);
    const quint32 compression = qFromLittleEndian<quint32>(data + 30);
    const quint32 BiRgb = 0, BiBitfields = 3;
    if (compression != BiRgb && compression != BiBitfields)
        return true;
    // Rows are padded to 4 bytes: 33 pixels of 24 bits take (792 + 31) / 32 * 4 = 100. For 32 by
    // 32 pixels the stride is 96, so 3072 bytes suffice, while 3071 hold only 31 whole rows and
    // the file is refused. A negative height means rows stored top down, hence the absolute value
    // below.
    const qint64 stride = (width * bitCount + 31) / 32 * 4;
    // A width of zero or less stops here, before the division, and is left to the reader.
    if (stride <= 0)
        return true;
    if (qint64(bytes.size()) < qint64(offBits))
        return false;
    // Divided rather than multiplied, so that a forged header cannot overflow.
    return std::abs(height) <= (qint64(bytes.size()) - qint64(offBits)) / stride;
}

QImage mirroredIf(const QImage& image, bool mirror) {
    return mirror ? image.mirrored(true, false) : image;
}

} // namespace

QImage drawLamp(LampColour colour, LampSide side) {
    return mirroredIf(drawLeftLamp(colour), side == LampSide::Right)
        .convertToFormat(QImage::Format_RGB888);
}

QImage drawArrow(ArrowColour colour, ArrowDirection direction, int size) {
    return mirroredIf(drawRightArrow(colour, size), direction == ArrowDirection::Left)
        .convertToFormat(QImage::Format_RGB888);
}

QPixmap builtinLamp(LampSide side) {
    return QPixmap::fromImage(drawLamp(LampColour::Unlit, side));
}

QPixmap builtinArrow(ArrowDirection direction) {
    return QPixmap::fromImage(drawArrow(ArrowColour::Blue, direction, BuiltinArrowSize));
}

// The table follows the order of the Picture enum, so the two must change together; picture must
// be below PictureCount.
QString pictureFileName(Picture picture) {
    static const char* const names[PictureCount] = {
        "none-left-light_32.bmp",  "none-right-light_32.bmp",  "red-left-light_32.bmp",
        "red-right-light_32.bmp",  "green-left-light_32.bmp",  "green-right-light_32.bmp",
        "to-right-arrow-red.bmp",  "to-right-arrow-green.bmp", "to-left-arrow-red.bmp",
        "to-left-arrow-green.bmp",
    };
    return QString::fromLatin1(names[picture]);
}

QPixmap loadBitmapFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StationError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    QImage image;
    // Cut short, undecodable and empty data all end in the same error, so a null image does not
    // reach the conversion to a pixmap.
    if (!pixelsComplete(bytes) || !image.loadFromData(bytes, "BMP") || image.isNull())
        throw StationError(QStringLiteral("Bitmap image is not valid: \"%1\"").arg(path));
    return QPixmap::fromImage(image);
}

} // namespace kelvarin
