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

struct Shades {
    QColor light;
    QColor mid;
    QColor dark;
};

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
    const qreal flat = LampSize - barWidth; // x of the disc's flat side
    const qreal radius = 15;
    const QPointF centre(flat, LampSize / 2.0);
    const QRectF disc(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);

    QPainterPath half;
    half.moveTo(flat, centre.y() - radius);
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

    p.fillRect(QRectF(flat, 0, barWidth, LampSize), Qt::black);
    return image;
}

QImage drawRightArrow(ArrowColour colour, int size) {
    QImage image = faceImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal s = size;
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
    const qint64 width = qFromLittleEndian<qint32>(data + 18);
    const qint64 height = qFromLittleEndian<qint32>(data + 22);
    const quint16 bitCount = qFromLittleEndian<quint16>(data + 28);
    const quint32 compression = qFromLittleEndian<quint32>(data + 30);
    const quint32 BiRgb = 0, BiBitfields = 3;
    if (compression != BiRgb && compression != BiBitfields)
        return true;
    const qint64 stride = (width * bitCount + 31) / 32 * 4;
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

QImage drawLogo() {
    QImage image(LogoSize, LogoSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QPointF centre(75, 75);

    // The badge: a deep blue disc with a thin light ring.
    QRadialGradient badge(centre, 72, QPointF(60, 50));
    badge.setColorAt(0.0, QColor(0x3A, 0x74, 0xB0));
    badge.setColorAt(1.0, QColor(0x14, 0x30, 0x58));
    p.setPen(Qt::NoPen);
    p.setBrush(badge);
    p.drawEllipse(centre, 72, 72);
    p.setPen(QPen(QColor(255, 255, 255, 150), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 65, 65);

    // The weighbridge deck across the bottom, on two feet.
    const QColor steel(0xE4, 0xE9, 0xF0);
    p.setPen(Qt::NoPen);
    p.setBrush(steel);
    p.drawRoundedRect(QRectF(28, 106, 94, 7), 2, 2);
    p.drawRect(QRectF(36, 113, 8, 6));
    p.drawRect(QRectF(106, 113, 8, 6));

    // The traffic light on its post, red over green.
    p.setBrush(QColor(0x1A, 0x1D, 0x22));
    p.drawRect(QRectF(49, 92, 6, 14));
    p.setPen(QPen(QColor(255, 255, 255, 120), 1.2));
    p.drawRoundedRect(QRectF(37, 30, 30, 62), 9, 9);
    p.setPen(Qt::NoPen);
    auto lamp = [&p](QPointF at, QColor bright, QColor deep) {
        QRadialGradient g(at, 10, at + QPointF(-3, -3));
        g.setColorAt(0.0, bright);
        g.setColorAt(1.0, deep);
        p.setBrush(g);
        p.drawEllipse(at, 9.5, 9.5);
    };
    lamp({52, 47}, QColor(0xFF, 0xA0, 0x90), QColor(0xD0, 0x1C, 0x16));
    lamp({52, 75}, QColor(0xB8, 0xF8, 0xB8), QColor(0x18, 0xA8, 0x34));

    // A balance on the right: post, beam and two pans.
    const QPen rod(steel, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(rod);
    p.drawLine(QPointF(98, 40), QPointF(98, 98));
    p.drawLine(QPointF(80, 46), QPointF(116, 46));
    p.drawLine(QPointF(88, 100), QPointF(108, 100));
    p.setPen(QPen(steel, 1.4));
    p.drawLine(QPointF(80, 46), QPointF(73, 68));
    p.drawLine(QPointF(80, 46), QPointF(87, 68));
    p.drawLine(QPointF(116, 46), QPointF(109, 68));
    p.drawLine(QPointF(116, 46), QPointF(123, 68));
    p.setPen(Qt::NoPen);
    p.setBrush(steel);
    QPainterPath pans;
    pans.moveTo(71, 68);
    pans.arcTo(QRectF(71, 62, 18, 12), 180, 180);
    pans.closeSubpath();
    pans.moveTo(107, 68);
    pans.arcTo(QRectF(107, 62, 18, 12), 180, 180);
    pans.closeSubpath();
    p.drawPath(pans);
    p.drawEllipse(QPointF(98, 40), 3, 3);
    p.end();

    return image.convertToFormat(QImage::Format_ARGB32);
}

QPixmap builtinLamp(LampSide side) {
    return QPixmap::fromImage(drawLamp(LampColour::Unlit, side));
}

QPixmap builtinArrow(ArrowDirection direction) {
    return QPixmap::fromImage(drawArrow(ArrowColour::Blue, direction, BuiltinArrowSize));
}

QString pictureFileName(Picture picture) {
    static const char* const names[PictureCount] = {
        "none-left-light_32.bmp",  "none-right-light_32.bmp",  "red-left-light_32.bmp",
        "red-right-light_32.bmp",  "green-left-light_32.bmp",  "green-right-light_32.bmp",
        "to-right-arrow-red.bmp",  "to-right-arrow-green.bmp", "to-left-arrow-red.bmp",
        "to-left-arrow-green.bmp",
    };
    return QString::fromLatin1(names[picture]);
}

QList<PictureFile> pictureFiles() {
    struct LampFile {
        Picture picture;
        LampColour colour;
        LampSide side;
    };
    struct ArrowFile {
        Picture picture;
        ArrowColour colour;
        ArrowDirection direction;
    };
    const LampFile lamps[] = {
        {NoneLeft, LampColour::Unlit, LampSide::Left},
        {NoneRight, LampColour::Unlit, LampSide::Right},
        {RedLeft, LampColour::Red, LampSide::Left},
        {RedRight, LampColour::Red, LampSide::Right},
        {GreenLeft, LampColour::Green, LampSide::Left},
        {GreenRight, LampColour::Green, LampSide::Right},
    };
    const ArrowFile arrows[] = {
        {ArrowRightRed, ArrowColour::Red, ArrowDirection::Right},
        {ArrowRightGreen, ArrowColour::Green, ArrowDirection::Right},
        {ArrowLeftRed, ArrowColour::Red, ArrowDirection::Left},
        {ArrowLeftGreen, ArrowColour::Green, ArrowDirection::Left},
    };
    QList<PictureFile> files;
    for (const LampFile& f : lamps)
        files.append({pictureFileName(f.picture), drawLamp(f.colour, f.side)});
    for (const ArrowFile& f : arrows)
        files.append({pictureFileName(f.picture), drawArrow(f.colour, f.direction, FileArrowSize)});
    return files;
}

QPixmap loadBitmapFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StationError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    QImage image;
    if (!pixelsComplete(bytes) || !image.loadFromData(bytes, "BMP") || image.isNull())
        throw StationError(QStringLiteral("Bitmap image is not valid: \"%1\"").arg(path));
    return QPixmap::fromImage(image);
}

} // namespace kelvarin
