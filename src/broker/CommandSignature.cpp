/*
 * Signs and checks light commands and their results. The fields are joined into a canonical text,
 * and signatureOf turns that into a keyed hash, which signatureMatches computes again to compare.
 * CommandGuard::check accepts a command only if signature, time and id pass in that order, and
 * remembers the accepted ids in seen_.
 */
#include "broker/CommandSignature.h"

#include "core/Secret.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace kelvarin {

namespace {

QByteArray linesOf(std::initializer_list<QString> fields) {
    QByteArray text;
    for (const QString& field : fields)
        text += field.toUtf8() + '\n';
    return text;
}

} // namespace

QByteArray commandCanonicalText(const QString& topic, const QString& id, const QString& time,
                                const QString& state) {
    // The first line differs from the one for results, so a signature for one kind does not fit
    // the other.
    return linesOf({QStringLiteral("kelvarin-lights-command-v1"), topic, id, time, state});
}

QByteArray resultCanonicalText(const QString& topic, const QString& id, const QString& time,
                               int status, const QString& error) {
    return linesOf({QStringLiteral("kelvarin-lights-result-v1"), topic, id, time,
                    QString::number(status), error});
}

QByteArray signatureOf(const QByteArray& canonicalText, const QByteArray& key) {
    return QMessageAuthenticationCode::hash(canonicalText, key, QCryptographicHash::Sha256).toHex();
}

bool signatureMatches(const QByteArray& canonicalText, const QByteArray& key, const QString& mac) {
    return sameSecret(mac.toLatin1(), signatureOf(canonicalText, key));
}

QString signatureTime(const QDateTime& utc) {
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QDateTime parseSignatureTime(const QString& text) {
    if (text.size() != 20 || !text.endsWith(u'Z'))
        return {};
    const QDateTime local =
        QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!local.isValid())
        return {};
    // The same date and clock reading is taken as UTC; converting `local` would shift it by the
    // machine's offset.
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

CommandGuard::Verdict CommandGuard::check(const QString& topic, const QString& id,
                                          const QString& time, const QString& state,
                                          const QString& mac, const QDateTime& now) {
    // Checked first, so that a command without a valid signature takes no place in seen_.
    if (!signatureMatches(commandCanonicalText(topic, id, time, state), key_, mac))
        return {401, QStringLiteral("bad signature")};
    const QDateTime sent = parseSignatureTime(time);
    const qint64 maxAgeMs = qint64(maxAge_.count()) * 1000;
    // With a maxAge of 10 s, a difference of 10,000 ms either way passes and 10,001 does not.
    if (!sent.isValid() || qAbs(sent.msecsTo(now)) > maxAgeMs)
        return {408, QStringLiteral("expired")};
    forgetOld(now);
    if (seen_.contains(id))
        return {409, QStringLiteral("replayed")};
    // Dropping an old id to make room would let that command be replayed.
    if (seen_.size() >= MaxRemembered)
        return {429, QStringLiteral("too many commands: try again shortly")};
    seen_.insert(id, now);
    return {};
}

// An id is kept for twice the window: a command signed a window ahead of our clock is still
// taken for a window after it came.
void CommandGuard::forgetOld(const QDateTime& now) {
    // With a maxAge of 10 s, a command signed 10 s ahead and taken at 0 s has a valid time until
    // 20 s, hence 20,000 ms.
    const qint64 keepMs = qint64(maxAge_.count()) * 2000;
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (it.value().msecsTo(now) > keepMs)
            it = seen_.erase(it);
        else
            ++it;
    }
}

} // namespace kelvarin
