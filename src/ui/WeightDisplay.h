#pragma once

#include <QLabel>

namespace kelvarin {

// The big weight digits. The whole text always shows, centred: the font shrinks from its
// full size only as far as the text needs, and never below the size at which the widest
// weight ("655,35") fits. The digits are grey while the weight is not current; a small
// mark in the top left corner shows that the weight is stable.
class WeightDisplay : public QLabel {
    Q_OBJECT
public:
    static constexpr int FullPixelSize = 43;

    explicit WeightDisplay(const QString& text, QWidget* parent = nullptr);

    void setWeightText(const QString& text);
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    void setStable(bool stable);
    bool isStable() const { return stable_; }
    // Where the stable mark is drawn.
    QRect stableMarkRect() const;

    // The widest text a weight can have: the largest reading with two decimals.
    static QString widestWeight();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fit();
    int pixelSizeFitting(const QString& text) const;

    bool current_ = true;
    bool stable_ = false;
};

} // namespace kelvarin
