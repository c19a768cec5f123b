/*
 * Wraps a page in an HTTP answer whose policy names the SHA-256 of the scripts between bare
 * "<script>" tags, taken over the same bytes that go out as the body.
 */
#include "io/PageAnswer.h"

#include <QCryptographicHash>

namespace kelvarin {

QByteArray pagePolicy(const QByteArray& page) {
    QByteArray scripts;
    for (qsizetype at = page.indexOf("<script>"); at >= 0; at = page.indexOf("<script>", at)) {
        // Past the 8 characters of "<script>".
        const qsizetype start = at + 8;
        const qsizetype end = page.indexOf("</script>", start);
        // A script without its end tag gets no hash and ends the search.
        if (end < 0)
            break;
        // The hash covers exactly the bytes between the tags, line ends and spaces included, as
        // the browser takes it.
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

HttpAnswer pageAnswer(const QByteArray& page) {
    HttpAnswer answer;
    answer.contentType = "text/html; charset=utf-8";
    answer.body = page;
    answer.headers.emplaceBack("X-Frame-Options", "DENY");
    answer.headers.emplaceBack("Content-Security-Policy", pagePolicy(page));
    answer.headers.emplaceBack("X-Content-Type-Options", "nosniff");
    return answer;
}

} // namespace kelvarin
