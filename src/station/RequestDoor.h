#pragma once

#include "station/CommandOutcome.h"
#include "station/StationSnapshot.h"

#include <QString>
#include <functional>

namespace kelvarin {

class HttpReply;
class Lights;
class RefusedWrites;
class StationView;
class WeighingRegistrar;
struct HttpRequestInfo;
struct HttpAnswer;
struct LightsWrite;
struct Routed;
struct SequenceWrite;

// The main thread's door for requests: an HTTP request the I/O thread handed over, answered
// as the router says, and a light command from the broker. A write takes the one path of
// light writes (Lights::write); a refused one, whoever refused it, leaves its trace
// (RefusedWrites).
class RequestDoor {
public:
    // What the station is at this moment.
    using Now = std::function<StationSnapshot()>;

    RequestDoor(StationView& view, Lights& lights, WeighingRegistrar& weighings,
                RefusedWrites& refusals, Now now);

    // Switches the automatic light sequence: the answer (200, or 409 with the reason).
    using SequenceSwitch = std::function<HttpAnswer(const SequenceWrite&)>;
    void setSequenceSwitch(SequenceSwitch s) { sequenceSwitch_ = std::move(s); }

    // In debug mode every request's lines are shown ([System] Debug).
    void setDebug(bool on) { debug_ = on; }

    // A request handed over to the main thread, as the HTTP server hands it: carried out as
    // the I/O thread routed it (HttpRequestInfo::routed), routed here only when it comes
    // without that; a light write is answered once the line has taken its commands.
    void handle(const HttpRequestInfo& request, const HttpReply& reply);
    // A light command from the broker, its signature checked already (the command key is
    // the broker's whole authority: no token): the one path of light writes (strict value,
    // ExclusiveGreen, delivery, journal as `source`); `done` hears its outcome (200, 400,
    // 409, 503 and the reason) once the line has taken the command.
    void setLightsFromBroker(const QString& state, const QString& source, CommandDone done);
    // Commands from the broker refused before the lights (retained, commands off, malformed,
    // throttled, bad signature, expired, replayed) leave their trace as "mqtt"; bad
    // signatures are throttled like wrong tokens.
    void refuseFromBroker(const QString& cause, bool badSignature);
    bool brokerThrottled();
    // In debug mode: the request's lines in the view (tokens masked) and its coming in the
    // HTTP log; nothing else.
    void showRequestLines(const HttpRequestInfo& request) const;
    // How many requests this door routed itself because the I/O thread handed them over
    // without its routing (tests: a request is routed once).
    int routedHereForTest() const { return routedHere_; }

private:
    Routed routeHere(const HttpRequestInfo& request);
    // Carries out a write; a refusal by the lights (a bad value, the interlock) is traced.
    void carryOutTraced(const LightsWrite& write, CommandDone done);

    StationView& view_;
    Lights& lights_;
    WeighingRegistrar& weighings_;
    RefusedWrites& refusals_;
    Now now_;
    SequenceSwitch sequenceSwitch_;
    bool debug_ = false;
    int routedHere_ = 0;
};

} // namespace kelvarin
