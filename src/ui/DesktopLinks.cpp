#include "ui/DesktopLinks.h"

#include <QDesktopServices>

namespace kelvarin {

namespace {

OpenLink& hook() {
    static OpenLink h;
    return h;
}

} // namespace

void openLink(const QUrl& url) {
    if (hook())
        hook()(url);
    else
        QDesktopServices::openUrl(url);
}

void openLink(const QString& target) {
    openLink(QUrl::fromEncoded(target.toUtf8(), QUrl::TolerantMode));
}

void setOpenLinkForTests(OpenLink h) {
    hook() = std::move(h);
}

} // namespace kelvarin
