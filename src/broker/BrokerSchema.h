#pragma once

// The broker's schema, shared by the station and the office program: the topics under a
// station's prefix "<root>/<site>/<station>/" and the field names of what is published
// there. Neither program's broker code spells a topic leaf or a field of these messages
// itself.

#include "core/StatusFields.h"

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

// The status object (the JSON of GET /api/status) and the identity message: the names the
// station's HTTP interface builds them with too (core/StatusFields.h).
namespace status = fields::status;
namespace identity = fields::identity;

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
