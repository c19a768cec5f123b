/*
 * Builds a fixed-size about dialog from labels at set pixel positions and opens a link when one of
 * three labels is clicked. The constructor sets the dialog's font before it makes the labels,
 * because label() measures each text in the font inherited from the parent. A click travels from
 * ClickLabel's mouse handler through its clicked() signal to a slot, which passes the target text
 * to openLink(). Each show centres the dialog on its screen.
 */
#include "ui/AboutDialog.h"

#include "ui/DesktopLinks.h"
#include "ui/DialogLook.h"

#include <QMouseEvent>
#include <QPixmap>
#include <algorithm>

namespace kelvarin {

namespace {

// How a label's box follows its text when the text needs more room than the design gave:
// it grows to the right, grows to the left (labels whose right edges line up), or keeps its
// size.
enum class Grow { Right, Left, Fixed };

template <typename L>
L* label(QWidget* parent, const QString& text, QRect box, Grow grow = Grow::Right) {
    auto* l = new L(text, parent);
    if (grow != Grow::Fixed) {
        const QSize hint = l->sizeHint();
        const int width = std::max(box.width(), hint.width());
        const int height = std::max(box.height(), hint.height());
        // QRect::right() is the last pixel inside, hence the + 1. A box at 164 with width 39 ends
        // at 202; for a text 50 wide the left edge moves to 153 and the right one stays. This must
        // come before setWidth(), which keeps the left edge and moves the right.
        if (grow == Grow::Left)
            box.setLeft(box.right() + 1 - width);
        box.setWidth(width);
        box.setHeight(height);
    }
    l->setGeometry(box);
    return l;
}

void makeLink(ClickLabel* link) {
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    QPalette palette = link->palette();
    // QLabel paints plain text in the WindowText colour, so this turns the text blue and leaves
    // the background alone.
    palette.setColor(QPalette::WindowText, Qt::blue);
    link->setPalette(palette);
    link->setCursor(Qt::PointingHandCursor);
}

} // namespace

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Qt sends the release to the label that was pressed even when the pointer has left it, so the
    // rect() test lets a user cancel a click by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

const QString AboutDialog::SiteTarget = QStringLiteral("http://www.example.com/?utm=kelvarin");
// The quotes stand unescaped in the subject; openLink() parses the text tolerantly, so they do not
// make the address invalid.
const QString AboutDialog::ContactMailTarget =
    QStringLiteral("mailto:info@example.com?subject=\"Kelvarin\"");
const QString AboutDialog::SupportMailTarget = QStringLiteral("mailto:support@example.com");

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("О программе"));
    setFont(tahomaFont(11));
    setFixedSize(585, 161);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    logoLabel = new QLabel(this);
    logoLabel->setGeometry(5, 5, 150, 150);
    logoLabel->setAlignment(Qt::AlignCenter);
    QPixmap logo(QStringLiteral(":/logo.png"));
    // Only ever shrinks: a 300x200 picture becomes 150x100, a smaller one keeps its size and is
    // centred. A picture that fails to load has size 0 and leaves the label blank.
    if (logo.width() > logoLabel->width() || logo.height() > logoLabel->height())
        logo = logo.scaled(logoLabel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    logoLabel->setPixmap(logo);

    titleLabel =
        label<QLabel>(this,
                      QStringLiteral("Программа для управления светофорами и получения веса "
                                     "с Микросим (НПП \"Метра\")"),
                      {161, 8, 407, 41}, Grow::Fixed);
    titleLabel->setFont(tahomaFont(16));
    titleLabel->setWordWrap(true);
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The captions of this column share a right edge: 164 + 39, 174 + 29 and 168 + 35 all give
    // 203, six pixels before the values at 209. Growing to the left keeps that gap when a font is
    // wider.
    versionCaption = label<QLabel>(this, QStringLiteral("Версия:"), {164, 64, 39, 13}, Grow::Left);
    versionLabel =
        label<QLabel>(this, QStringLiteral("0.1.0.1 build 01"), {209, 64, 129, 13}, Grow::Fixed);
    siteCaption = label<QLabel>(this, QStringLiteral("Сайт:"), {174, 83, 29, 13}, Grow::Left);
    siteLink = label<ClickLabel>(this, QStringLiteral("www.example.com"), {209, 83, 48, 13});
    companyCaption =
        label<QLabel>(this, QStringLiteral("Компания:"), {342, 82, 53, 13}, Grow::Left);
    companyLabel = label<QLabel>(this, QStringLiteral("КОРВЕЛ"), {401, 82, 42, 13});
    mailCaption = label<QLabel>(this, QStringLiteral("Почта:"), {168, 101, 35, 13}, Grow::Left);
    mailLink = label<ClickLabel>(this, QStringLiteral("info@example.com"), {209, 101, 94, 13});
    authorCaption = label<QLabel>(this, QStringLiteral("Автор:"), {361, 101, 35, 13});
    authorLabel = label<QLabel>(this, QStringLiteral("Служба разработки"), {402, 101, 89, 13});
    supportCaption = label<QLabel>(this, QStringLiteral("Техническая поддержка:"),
                                   {168, 128, 130, 13}, Grow::Left);
    supportLink =
        label<ClickLabel>(this, QStringLiteral("support@example.com"), {301, 128, 95, 13});
    // Hidden explicitly, as showing the dialog would otherwise show these children too.
    authorCaption->hide();
    authorLabel->hide();

    for (ClickLabel* link : {siteLink, mailLink, supportLink})
        makeLink(link);
    connect(siteLink, &ClickLabel::clicked, this, &AboutDialog::onSiteClicked);
    connect(mailLink, &ClickLabel::clicked, this, &AboutDialog::onMailClicked);
    connect(supportLink, &ClickLabel::clicked, this, &AboutDialog::onSupportClicked);
}

void AboutDialog::onSiteClicked() {
    openLink(SiteTarget);
}

void AboutDialog::onMailClicked() {
    openLink(ContactMailTarget);
}

void AboutDialog::onSupportClicked() {
    openLink(SupportMailTarget);
}

void AboutDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs at every show, so a dialog the user has moved is centred again when reopened.
    centreOnScreen(this);
}

} // namespace kelvarin
