#pragma once

// The broker's schema, shared by the station and the office program: the topics under a
// station's prefix "<root>/<site>/<station>/" and the field names of what is published
// there. Neither program spells a topic leaf or a field of these messages itself.

namespace kelvarin::schema {

namespace topic {
inline constexpr char Online[] = "online";     // retained "true"/"false", the last will
inline constexpr char Status[] = "status";     // retained, the station's status object
inline constexpr char Identity[] = "identity"; // retained, who the station is (below)
inline constexpr char Journal[] = "journal";   // each journal record's line, QoS 1
inline constexpr char LightsCommand[] = "cmd/lights";
inline constexpr char LightsResult[] = "cmd/lights/result";
} // namespace topic

// The identity message: {"publicKey":"<PEM>","keyFingerprint":"<hex>","version","build"}.
namespace identity {
inline constexpr char PublicKey[] = "publicKey";
inline constexpr char KeyFingerprint[] = "keyFingerprint";
inline constexpr char Version[] = "version";
inline constexpr char Build[] = "build";
} // namespace identity

} // namespace kelvarin::schema
