/*
 * Wraps the systemd calls, with inert versions for builds without the library.
 */
#include "app/ServiceManager.h"

#ifdef KELVARIN_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include <cstdlib>

namespace kelvarin::service {

#ifdef KELVARIN_HAVE_SYSTEMD
bool isNotified() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

void notify(const QByteArray& state) {
    // The 0 keeps NOTIFY_SOCKET in the environment, so later calls still find it.
    sd_notify(0, state.constData());
}

std::optional<std::chrono::microseconds> watchdogInterval() {
    uint64_t usec = 0;
    // Zero means no watchdog is set for this process, a negative result an error; both yield no
    // interval.
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::nullopt;
    return std::chrono::microseconds(usec);
}
#else
bool isNotified() {
    return false;
}

void notify(const QByteArray&) {}

std::optional<std::chrono::microseconds> watchdogInterval() {
    return std::nullopt;
}
#endif

} // namespace kelvarin::service
