#pragma once

// The service manager's notification protocol (systemd's sd_notify): the one place that
// knows it. Where no service manager started the program (no NOTIFY_SOCKET), or on a system
// without one, every call does nothing.

#include <QByteArray>
#include <chrono>
#include <optional>

namespace kelvarin::service {

// Whether a service manager waits for our notifications.
bool isNotified();
// Sends one or more "NAME=value" lines ("READY=1", "STATUS=...", "WATCHDOG=1", ...).
void notify(const QByteArray& state);
// The watchdog interval the service manager set for this process (WatchdogSec), if any.
std::optional<std::chrono::microseconds> watchdogInterval();

} // namespace kelvarin::service
