/*
 * Draws the program's pictures in memory and leaves saving them to the caller. drawLogo paints the
 * logo shape by shape with one QPainter, where later shapes cover earlier ones and the current pen
 * and brush carry over from step to step. pictureFiles goes through two tables that tie each
 * picture to its colour and side or direction, and pairs the file name with the image drawn for
 * it.
 */
#include "PictureFiles.h"

#include "ui/LightPictures.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace kelvarin {

// The coordinates are pixels on a 150 by 150 canvas and do not scale, so a change of LogoSize
// alone would crop the logo or leave it off centre.
QImage drawLogo() {
    QImage image(LogoSize, LogoSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QPointF centre(75, 75);

    // The badge: a deep blue disc with a thin light ring.
    QRadialGradient badge(centre, 72, QPointF(60, 50));
    // The gradient's focal point (60, 50) lies up and left of the centre, which puts the bright
    // spot there as if lit from that side.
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
    // The pen is switched off, or the ring's white outline would also run round the deck and its
    // feet.
    p.setPen(Qt::NoPen);
    p.setBrush(steel);
    p.drawRoundedRect(QRectF(28, 106, 94, 7), 2, 2);
    p.drawRect(QRectF(36, 113, 8, 6));
    p.drawRect(QRectF(106, 113, 8, 6));

    // The traffic light on its post, red over green.
    p.setBrush(QColor(0x1A, 0x1D, 0x22));
    // The post fills the gap from the housing's bottom edge (30 + 62 = 92) to the top of the deck
    // at 106; move one and the others must follow.
    p.drawRect(QRectF(49, 92, 6, 14));
    p.setPen(QPen(QColor(255, 255, 255, 120), 1.2));
    p.drawRoundedRect(QRectF(37, 30, 30, 62), 9, 9);
    p.setPen(Qt::NoPen);
    // Draws one lamp with a highlight up and left of its middle. It changes the painter's brush
    // and relies on the pen being off already.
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
    // Angles run counter-clockwise from three o'clock, so 180 plus 180 goes from the left end
    // through the bottom to the right end. The path is moved to that left end first, so no extra
    // line appears, and closing it makes the flat top.
    pans.arcTo(QRectF(71, 62, 18, 12), 180, 180);
    pans.closeSubpath();
    pans.moveTo(107, 68);
    pans.arcTo(QRectF(107, 62, 18, 12), 180, 180);
    pans.closeSubpath();
    p.drawPath(pans);
    p.drawEllipse(QPointF(98, 40), 3, 3);
    // Painting must be finished before the image is converted, as the painter still works on it
    // until then.
    p.end();

    return image.convertToFormat(QImage::Format_ARGB32);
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
    // A row is the only link between a picture's name and its drawing, so a mixed-up row would
    // save the wrong image under a valid name.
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

} // namespace kelvarin
