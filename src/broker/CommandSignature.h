#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <chrono>

namespace kelvarin {

// Light commands and their results on the broker are signed with the key in [Mqtt]
// CommandKey: `mac` is the lower-case hex HMAC-SHA-256 of a canonical text, one field a line,
// each line ended by "\n":
//   command: "kelvarin-lights-command-v1", topic, id, time, state
//   result:  "kelvarin-lights-result-v1", topic, id, time, status, error
// The topic is the one the message is published on, so a message signed for one station
// is no good at another. `time` is UTC, "yyyy-MM-ddThh:mm:ssZ".
QByteArray commandCanonicalText(const QString& topic, const QString& id, const QString& time,
                                const QString& state);
QByteArray resultCanonicalText(const QString& topic, const QString& id, const QString& time,
                               int status, const QString& error);
QByteArray signatureOf(const QByteArray& canonicalText, const QByteArray& key);
// Compares in time independent of where the first difference is.
bool signatureMatches(const QByteArray& canonicalText, const QByteArray& key, const QString& mac);

QString signatureTime(const QDateTime& utc);
// A time as signatureTime writes it; an invalid QDateTime for anything else.
QDateTime parseSignatureTime(const QString& text);

// The station's check of a signed command: the mac, the time within maxAge of the clock
// (either side), the id not seen within that window. Remembers at most MaxRemembered ids;
// when full of ids still in the window, further commands are refused (fail closed).
class CommandGuard {
public:
    static constexpr int MaxRemembered = 4096;

    struct Verdict {
        int status = 200; // 200, or 401 bad signature, 408 expired, 409 replayed, 429 busy
        QString error;
        bool ok() const { return status == 200; }
    };

    CommandGuard(QByteArray key, std::chrono::seconds maxAge)
        : key_(std::move(key)), maxAge_(maxAge) {}

    Verdict check(const QString& topic, const QString& id, const QString& time,
                  const QString& state, const QString& mac, const QDateTime& now);

private:
    void forgetOld(const QDateTime& now);

    QByteArray key_;
    std::chrono::seconds maxAge_;
    QHash<QString, QDateTime> seen_; // command id -> when it was carried out
};

} // namespace kelvarin
