#pragma once

#include "core/IniFile.h"

#include <QString>
#include <functional>
#include <optional>

namespace kelvarin {

// The [Mqtt] section: the station on a message broker. Off unless Enabled=1.
struct BrokerSettings {
    bool enabled = false;
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile; // the certificate authority the broker's certificate must chain to
    QString user;
    QString password; // never logged, never shown
    QString site = QStringLiteral("default");
    QString station; // the host name when not set
    QString topicRoot = QStringLiteral("kelvarin");
    int keepAliveS = 15;
    bool commands = false;   // light commands over the broker are carried out
    QString commandKeyFile;  // the key that signs commands and results; none: no commands
    int commandMaxAgeS = 10; // a command signed longer ago (or ahead) than this is refused

    // "<root>/<site>/<station>/": every topic of this station starts so.
    QString topicPrefix() const;
    // "host:port", with " (TLS)" when it is on: for log lines and the status.
    QString brokerText() const;
};

struct LoadedBrokerSettings {
    BrokerSettings settings;
    QString error;       // set when a value is unusable: the broker link stays off
    bool wanted = false; // Enabled=1 is written: the link is asked for
};
// Reads [Mqtt] through `lookup`, absent keys giving their defaults. Fails closed: a value
// that is no number or flag, out of range, a topic level with "/", "+" or "#", TLS without
// a CA file, or no host while enabled is an error, and the settings come back disabled.
LoadedBrokerSettings loadBrokerSettings(const SettingLookup& lookup, const QString& hostName);

} // namespace kelvarin
