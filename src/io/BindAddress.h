#pragma once

#include <QString>

namespace kelvarin {

// Why the HTTP server could not listen on `address` ([Network] Bind), or empty when it can:
// it must be an IPv4 or IPv6 address literal that this machine has (a name such as
// "localhost" is not one). Found by binding a socket to it on a free port, so it also
// refuses an address the system will not give.
QString bindAddressProblem(const QString& address);

} // namespace kelvarin
