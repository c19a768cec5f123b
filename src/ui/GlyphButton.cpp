/*
 * Draws a picture button in two layers: the style's tool-button panel while an enabled button is
 * hovered or pressed, then the glyph on top. setGlyph and the enter and leave handlers request a
 * repaint, and paintEvent reads the current state afresh.
 */
#include "ui/GlyphButton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace kelvarin {

GlyphButton::GlyphButton(QWidget* parent, Qt::Alignment alignment)
    : QAbstractButton(parent), alignment_(alignment) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
}

void GlyphButton::setGlyph(const QPixmap& glyph) {
    glyph_ = glyph;
    update();
}

QSize GlyphButton::sizeHint() const {
    return glyph_.isNull() ? QSize(32, 32) : glyph_.size();
}

void GlyphButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isEnabled() && (underMouse() || isDown())) {
        QStyleOptionButton option;
        option.initFrom(this);
        option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    }
    if (glyph_.isNull())
        return;
    // Measured in device-independent pixels: a 64-pixel glyph at pixel ratio 2 is placed as 32. A
    // right-to-left layout swaps left and right alignment.
    const QRect target = QStyle::alignedRect(layoutDirection(), alignment_,
                                             glyph_.deviceIndependentSize().toSize(), rect());
    if (isEnabled()) {
        painter.drawPixmap(target.topLeft(), glyph_);
    } else {
        // The style derives the disabled look from glyph_ at paint time, so no second pixmap is
        // kept.
        QStyleOption option;
        option.initFrom(this);
        painter.drawPixmap(target.topLeft(),
                           style()->generatedIconPixmap(QIcon::Disabled, glyph_, &option));
    }
}

void GlyphButton::enterEvent(QEnterEvent* event) {
    update();
    QAbstractButton::enterEvent(event);
}

void GlyphButton::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace kelvarin
