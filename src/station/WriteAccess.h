#pragma once

#include "core/Secret.h" // maskTokens, for the debug lines

#include "core/AddressRules.h"
#include "io/HttpServer.h"

#include <QByteArray>
#include <QString>

namespace kelvarin {

// Who may change the lights over HTTP: [Network] AllowWrite (addresses and prefixes; empty:
// everyone) and [Network] WriteToken (empty: no token needed). Immutable once made.
class WriteAccess {
public:
    enum class Verdict { Allowed, AddressRefused, TokenMissing, TokenWrong };

    WriteAccess() = default;
    WriteAccess(const QString& token, QStringView allowList);

    // The address is looked at first (403), then the token (401): from the Authorization
    // field "Bearer <token>" when there is one, else from the first "token=" parameter.
    Verdict check(const HttpRequestInfo& request) const;
    // The token alone, for a door with no peer address of its own (the broker's commands).
    Verdict checkToken(const QByteArray& presented) const;
    // A refusal's cause for logs and the journal ("401 wrong token"); empty for Allowed.
    static QString causeOf(Verdict verdict);
    bool needsToken() const { return !token_.isEmpty(); }
    // A line as a log may show it: every token parameter, and this token wherever it stands,
    // hidden (maskTokens).
    QString masked(QStringView line) const;
    const AddressRules& allowed() const { return allowed_; }

private:
    QByteArray token_;
    AddressRules allowed_;
};

} // namespace kelvarin
