/*
 * Opens links through one replaceable function: if set, it receives the URL, otherwise
 * QDesktopServices does; a target given as text is parsed into a URL first.
 */
#include "ui/DesktopLinks.h"

#include <QDesktopServices>

namespace kelvarin {

namespace {

OpenLink& openLinkHook() {
    static OpenLink h;
    return h;
}

} // namespace

void openLink(const QUrl& url) {
    if (openLinkHook())
        openLinkHook()(url);
    else
        QDesktopServices::openUrl(url);
}

void openLink(const QString& target) {
    openLink(QUrl::fromEncoded(target.toUtf8(), QUrl::TolerantMode));
}

void setOpenLinkForTests(OpenLink h) {
    openLinkHook() = std::move(h);
}

} // namespace kelvarin
