#pragma once

// The field names of what a station tells about itself, wherever it tells it: the status
// object (GET /api/status, the broker's retained `status`) and the identity (GET
// /api/identity, the broker's retained `identity`). The station builds them with these
// names and the office program reads them with the same ones (through broker/BrokerSchema.h).

namespace kelvarin::fields {

namespace status {
inline constexpr char Weight[] = "weight"; // {"value","text","seq","ageMs","current","stable"}
inline constexpr char WeightValue[] = "value";
inline constexpr char WeightText[] = "text";
inline constexpr char WeightSeq[] = "seq";
inline constexpr char WeightAgeMs[] = "ageMs";
inline constexpr char WeightCurrent[] = "current";
inline constexpr char WeightStable[] = "stable";
inline constexpr char Lights[] = "lights"; // {"state","seq","delivered","source","changedAt"}
inline constexpr char LightsState[] = "state";
inline constexpr char LightsSeq[] = "seq";
inline constexpr char LightsDelivered[] = "delivered";
inline constexpr char LightsSource[] = "source";
inline constexpr char LightsChangedAt[] = "changedAt";
inline constexpr char Line[] = "line"; // {"state","port"}
inline constexpr char LineState[] = "state";
inline constexpr char LinePort[] = "port";
inline constexpr char LineOpen[] = "open"; // the values of `line.state`
inline constexpr char LineReconnecting[] = "reconnecting";
inline constexpr char LineClosed[] = "closed";
inline constexpr char Devices[] = "devices"; // {"indicator","lights","error" when refused}
inline constexpr char DevicesIndicator[] = "indicator";
inline constexpr char DevicesLights[] = "lights";
inline constexpr char DevicesError[] = "error";
inline constexpr char Inputs[] = "inputs"; // {"entryBeam","exitBeam","positioned","state"}
inline constexpr char InputsEntryBeam[] = "entryBeam";
inline constexpr char InputsExitBeam[] = "exitBeam";
inline constexpr char InputsPositioned[] = "positioned";
inline constexpr char InputsState[] = "state";
// Only while the automatic light sequence runs: {"mode","phase","since"}.
inline constexpr char Sequence[] = "sequence";
inline constexpr char SequenceMode[] = "mode";
inline constexpr char SequencePhase[] = "phase";
inline constexpr char SequenceSince[] = "since";
inline constexpr char Version[] = "version";
inline constexpr char EventId[] = "eventId";
inline constexpr char TokenRequired[] = "tokenRequired";
inline constexpr char ConfigWarnings[] = "configWarnings";
inline constexpr char Mqtt[] = "mqtt"; // the broker link's state, while it is on
} // namespace status

// Who the station is: {"publicKey":"<PEM>","keyFingerprint":"<hex>","version","build"}.
namespace identity {
inline constexpr char PublicKey[] = "publicKey";
inline constexpr char KeyFingerprint[] = "keyFingerprint";
inline constexpr char Version[] = "version";
inline constexpr char Build[] = "build";
} // namespace identity

} // namespace kelvarin::fields
