#include "ui/WeightDisplay.h"

#include "core/WeightText.h"
#include "ui/DialogLook.h"

#include <QFontMetrics>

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

void WeightDisplay::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void WeightDisplay::fit() {
    const int size = std::max(pixelSizeFitting(text()), pixelSizeFitting(widestWeight()));
    if (font().pixelSize() != size)
        setFont(tahomaFont(size));
}

// The largest size up to the full one at which `text` fits the label's width.
int WeightDisplay::pixelSizeFitting(const QString& text) const {
    const int room = contentsRect().width();
    int size = FullPixelSize;
    while (size > 1 && QFontMetrics(tahomaFont(size)).horizontalAdvance(text) > room)
        --size;
    return size;
}

} // namespace kelvarin
