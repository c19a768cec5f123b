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
    palette.setColor(QPalette::WindowText, Qt::blue);
    link->setPalette(palette);
    link->setCursor(Qt::PointingHandCursor);
}

} // namespace

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

const QString TAboutForm::SiteTarget = QStringLiteral("http://www.example.com/?utm=kelvarin");
const QString TAboutForm::ContactMailTarget =
    QStringLiteral("mailto:info@example.com?subject=\"Kelvarin\"");
const QString TAboutForm::SupportMailTarget = QStringLiteral("mailto:support@example.com");

void TAboutForm::setOpenUrlHook(OpenUrl hook) {
    setOpenLinkHook(std::move(hook));
}

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("О программе"));
    setFont(tahomaFont(11));
    setFixedSize(585, 161);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    imgLogo = new QLabel(this);
    imgLogo->setGeometry(5, 5, 150, 150);
    imgLogo->setAlignment(Qt::AlignCenter);
    QPixmap logo(QStringLiteral(":/logo.png"));
    if (logo.width() > imgLogo->width() || logo.height() > imgLogo->height())
        logo = logo.scaled(imgLogo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    imgLogo->setPixmap(logo);

    lbl1 = label<QLabel>(this,
                         QStringLiteral("Программа для управления светофорами и получения веса "
                                        "с Микросим (НПП \"Метра\")"),
                         {161, 8, 407, 41}, Grow::Fixed);
    lbl1->setFont(tahomaFont(16));
    lbl1->setWordWrap(true);
    lbl1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    lbl6 = label<QLabel>(this, QStringLiteral("Версия:"), {164, 64, 39, 13}, Grow::Left);
    lblVersion =
        label<QLabel>(this, QStringLiteral("0.1.0.1 build 01"), {209, 64, 129, 13}, Grow::Fixed);
    lbl3 = label<QLabel>(this, QStringLiteral("Сайт:"), {174, 83, 29, 13}, Grow::Left);
    lbl2 = label<ClickLabel>(this, QStringLiteral("www.example.com"), {209, 83, 48, 13});
    lbl9 = label<QLabel>(this, QStringLiteral("Компания:"), {342, 82, 53, 13}, Grow::Left);
    lbl11 = label<QLabel>(this, QStringLiteral("КОРВЕЛ"), {401, 82, 42, 13});
    lbl4 = label<QLabel>(this, QStringLiteral("Почта:"), {168, 101, 35, 13}, Grow::Left);
    lbl5 = label<ClickLabel>(this, QStringLiteral("info@example.com"), {209, 101, 94, 13});
    lbl8 = label<QLabel>(this, QStringLiteral("Автор:"), {361, 101, 35, 13});
    lbl10 = label<QLabel>(this, QStringLiteral("Служба разработки"), {402, 101, 89, 13});
    lbl7 = label<QLabel>(this, QStringLiteral("Техническая поддержка:"), {168, 128, 130, 13},
                         Grow::Left);
    lbl12 = label<ClickLabel>(this, QStringLiteral("support@example.com"), {301, 128, 95, 13});
    lbl8->hide();
    lbl10->hide();

    for (ClickLabel* link : {lbl2, lbl5, lbl12})
        makeLink(link);
    connect(lbl2, &ClickLabel::clicked, this, &TAboutForm::lbl2Click);
    connect(lbl5, &ClickLabel::clicked, this, &TAboutForm::lbl5Click);
    connect(lbl12, &ClickLabel::clicked, this, &TAboutForm::lbl12Click);
}

void TAboutForm::lbl2Click() {
    openLink(SiteTarget);
}

void TAboutForm::lbl5Click() {
    openLink(ContactMailTarget);
}

void TAboutForm::lbl12Click() {
    openLink(SupportMailTarget);
}

void TAboutForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOnScreen(this);
}

} // namespace kelvarin
