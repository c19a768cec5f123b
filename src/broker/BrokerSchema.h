#pragma once

// The broker's schema, shared by the station and the office program: the topics under a
// station's prefix "<root>/<site>/<station>/" and the field names of what is published
// there. Neither program's broker code spells a topic leaf or a field of these messages
// itself.

namespace kelvarin::schema {

namespace topic {
inline constexpr char Online[] = "online";     // retained "true"/"false", the last will
inline constexpr char Status[] = "status";     // retained, the station's status object
inline constexpr char Identity[] = "identity"; // retained, who the station is (below)
inline constexpr char Journal[] = "journal";   // each journal record's line, QoS 1
inline constexpr char LightsCommand[] = "cmd/lights";
inline constexpr char LightsResult[] = "cmd/lights/result";
inline constexpr char OnlineTrue[] = "true"; // the payloads of `online`
inline constexpr char OnlineFalse[] = "false";
} // namespace topic

// The status object (the JSON of GET /api/status) as far as the broker's readers use it.
namespace status {
inline constexpr char Weight[] = "weight"; // {"value","text","seq","ageMs","current","stable"}
inline constexpr char WeightSeq[] = "seq";
inline constexpr char WeightAgeMs[] = "ageMs";
inline constexpr char WeightCurrent[] = "current";
inline constexpr char Lights[] = "lights"; // {"state","seq","delivered","source","changedAt"}
inline constexpr char LightsSource[] = "source";
inline constexpr char LightsChangedAt[] = "changedAt";
inline constexpr char Line[] = "line"; // {"state","port"}
inline constexpr char LineState[] = "state";
inline constexpr char LineOpen[] = "open"; // the values of `line.state`
inline constexpr char LineReconnecting[] = "reconnecting";
inline constexpr char EventId[] = "eventId";
} // namespace status

// The identity message: {"publicKey":"<PEM>","keyFingerprint":"<hex>","version","build"}.
namespace identity {
inline constexpr char PublicKey[] = "publicKey";
inline constexpr char KeyFingerprint[] = "keyFingerprint";
inline constexpr char Version[] = "version";
inline constexpr char Build[] = "build";
} // namespace identity

// A light command {"state","id","time","mac"} and its result {"id","status","error","time",
// "mac"}.
namespace command {
inline constexpr char State[] = "state";
inline constexpr char Id[] = "id";
inline constexpr char Time[] = "time";
inline constexpr char Mac[] = "mac";
inline constexpr char Status[] = "status";
inline constexpr char Error[] = "error";
} // namespace command

// A journal record's time, which the office compares with its clock.
namespace record {
inline constexpr char Time[] = "time";
} // namespace record

} // namespace kelvarin::schema
