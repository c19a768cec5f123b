#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace kelvarin {

// A flat picture button without a caption: no frame until the pointer is over it, one
// picture (its glyph) placed by an alignment.
class GlyphButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit GlyphButton(QWidget* parent, Qt::Alignment alignment = Qt::AlignCenter);

    void setGlyph(const QPixmap& glyph);
    const QPixmap& glyph() const { return glyph_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap glyph_;
    Qt::Alignment alignment_;
};

} // namespace kelvarin
