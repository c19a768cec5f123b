#include "station/PanelPage.h"

#include <QCryptographicHash>
#include <QFile>

namespace kelvarin {

QByteArray panelPolicy(const QByteArray& page) {
    QByteArray scripts;
    for (qsizetype at = page.indexOf("<script>"); at >= 0; at = page.indexOf("<script>", at)) {
        const qsizetype start = at + 8;
        const qsizetype end = page.indexOf("</script>", start);
        if (end < 0)
            break;
        scripts +=
            " 'sha256-" +
            QCryptographicHash::hash(page.mid(start, end - start), QCryptographicHash::Sha256)
                .toBase64() +
            '\'';
        at = end;
    }
    return "default-src 'none'; script-src" +
           (scripts.isEmpty() ? QByteArray(" 'none'") : scripts) +
           "; style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; "
           "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

HttpAnswer panelAnswer() {
    static const HttpAnswer answer = [] {
        HttpAnswer page;
        page.contentType = "text/html; charset=utf-8";
        QFile file(QStringLiteral(":/panel/index.html"));
        if (file.open(QIODevice::ReadOnly))
            page.body = file.readAll();
        page.headers.emplaceBack("X-Frame-Options", "DENY");
        page.headers.emplaceBack("Content-Security-Policy", panelPolicy(page.body));
        page.headers.emplaceBack("X-Content-Type-Options", "nosniff");
        return page;
    }();
    return answer;
}

} // namespace kelvarin
