#pragma once

#include <QDialog>
#include <QLabel>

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
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    // The link targets, as written.
    static const QString SiteTarget;
    static const QString ContactMailTarget;
    static const QString SupportMailTarget;

    QLabel* logoLabel;
    QLabel* titleLabel;
    QLabel* versionCaption;
    QLabel* versionLabel;
    QLabel* siteCaption;
    ClickLabel* siteLink;
    QLabel* companyCaption;
    QLabel* companyLabel;
    QLabel* mailCaption;
    ClickLabel* mailLink;
    QLabel* authorCaption;
    QLabel* authorLabel;
    QLabel* supportCaption;
    ClickLabel* supportLink;

public Q_SLOTS:
    void onSiteClicked();
    void onMailClicked();
    void onSupportClicked();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace kelvarin
