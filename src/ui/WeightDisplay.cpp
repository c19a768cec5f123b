/*
 * Draws the weight as large as the label allows, with a colour for its currency and a dot for its
 * stability. A new text and a new label size both lead to fit(), which picks the font size.
 */
#include "ui/WeightDisplay.h"

#include "core/WeightText.h"
#include "ui/DialogLook.h"

#include <QFontMetrics>
#include <QPainter>

namespace kelvarin {

WeightDisplay::WeightDisplay(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAlignment(Qt::AlignCenter);
    setFont(tahomaFont(FullPixelSize));
    setCurrent(true);
}

QString WeightDisplay::widestWeight() {
    return formatWeight(655.35, startupDecimalSeparator());
}

void WeightDisplay::setWeightText(const QString& text) {
    setText(text);
    fit();
}

void WeightDisplay::setCurrent(bool current) {
    current_ = current;
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, current ? QColor(Qt::black) : QColor(Qt::gray));
    setPalette(colours);
}

void WeightDisplay::setStable(bool stable) {
    if (stable == stable_)
        return;
    stable_ = stable;
    setToolTip(stable ? QStringLiteral("Вес стабилен") : QString());
    // Only the dot's square is repainted; the digits do not depend on this flag.
    update(stableMarkRect());
}

QRect WeightDisplay::stableMarkRect() const {
    const QRect area = contentsRect();
    return {area.left() + 2, area.top() + 2, 8, 8};
}

void WeightDisplay::paintEvent(QPaintEvent* event) {
    // The base class draws the text first, so the dot lies on top.
    QLabel::paintEvent(event);
    if (!stable_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 128, 0));
    painter.drawEllipse(stableMarkRect());
}

void WeightDisplay::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void WeightDisplay::fit() {
    // The larger size wins: a short text may exceed the size of the widest weight, but a longer
    // one does not push the digits below it.
    const int size = std::max(pixelSizeFitting(text()), pixelSizeFitting(widestWeight()));
    if (font().pixelSize() != size)
        setFont(tahomaFont(size));
}

// The largest size up to the full one at which `text` fits the label's width.
int WeightDisplay::pixelSizeFitting(const QString& text) const {
    const int room = contentsRect().width();
    int size = FullPixelSize;
    // The search ends at 1 even when the text is still too wide, so the pixel size stays valid in
    // a label without width.
    while (size > 1 && QFontMetrics(tahomaFont(size)).horizontalAdvance(text) > room)
        --size;
    return size;
}

} // namespace kelvarin
