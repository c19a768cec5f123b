#pragma once

#include <QDialog>
#include <QLabel>
#include <QUrl>
#include <functional>

namespace kelvarin {

// A label that reports a left click; the about dialog's links are such labels.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The about dialog: what the program is for, its version and the maker's addresses. Three
// labels are links that hand a web or mail address to the desktop's default handler.
class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    // The link targets, as written.
    static const QString SiteTarget;
    static const QString ContactMailTarget;
    static const QString SupportMailTarget;

    // The links go to the desktop's handler through openLink (ui/DesktopLinks.h); tests put
    // their own function here and restore the handler with an empty one.
    using OpenUrl = std::function<void(const QUrl&)>;
    static void setOpenUrlHook(OpenUrl hook);

    QLabel* imgLogo;
    QLabel* lbl1;
    QLabel* lbl6;
    QLabel* lblVersion;
    QLabel* lbl3;
    ClickLabel* lbl2;
    QLabel* lbl9;
    QLabel* lbl11;
    QLabel* lbl4;
    ClickLabel* lbl5;
    QLabel* lbl8;
    QLabel* lbl10;
    QLabel* lbl7;
    ClickLabel* lbl12;

public Q_SLOTS:
    void lbl2Click();
    void lbl5Click();
    void lbl12Click();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace kelvarin
