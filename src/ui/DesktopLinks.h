#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace kelvarin {

// Hands a web, mail or file address to the desktop's default handler (browser, mail
// program); whether that succeeds is not looked at. The one place the program opens links,
// so that tests can see them.
void openLink(const QUrl& url);
// The same for an address as written: parsed tolerantly, so that characters such as the
// quotes of a mail subject stay as they are.
void openLink(const QString& target);

// Tests put their own function here and restore the desktop's handler with an empty one.
using OpenLink = std::function<void(const QUrl&)>;
void setOpenLinkForTests(OpenLink hook);

} // namespace kelvarin
