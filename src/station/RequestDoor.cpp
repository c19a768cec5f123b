/*
 * Carries out or refuses HTTP requests and broker light commands on the main thread. An HTTP
 * request that asks for no write is answered at once; a write first meets the token throttle, then
 * goes to the lights, the weighing registrar or the sequence switch. Broker commands join the
 * lights' path later and are throttled under one shared name. Refusals end in RefusedWrites, which
 * both counts wrong tokens and keeps the trace.
 */
#include "station/RequestDoor.h"

#include "core/LogFiles.h"
#include "io/HttpServer.h"
#include "station/LightsRequest.h"
#include "station/RefusedWrites.h"
#include "station/Router.h"
#include "station/StationApi.h"
#include "station/StationView.h"
#include "station/WeighingRegistrar.h"
#include "station/WriteAccess.h"

namespace kelvarin {

RequestDoor::RequestDoor(StationView& view, Lights& lights, WeighingRegistrar& weighings,
                         RefusedWrites& refusals, Now now)
    : view_(view), lights_(lights), weighings_(weighings), refusals_(refusals),
      now_(std::move(now)) {}

void RequestDoor::handle(const HttpRequestInfo& request, const HttpReply& reply) {
    showRequestLines(request);
    // Routed once: on the I/O thread when it handed the request over, else here.
    const auto* routedThere = std::any_cast<std::shared_ptr<const Routed>>(&request.routed);
    // The I/O thread's result is shared and const, so it is copied here; the answer can then be
    // moved out of the copy.
    Routed routed = routedThere && *routedThere ? **routedThere : routeHere(request);
    if (!routed.forMainThread()) {
        reply(std::move(routed.answer));
        return;
    }
    // forMainThread() was true, so one of the four is set; the last branch reads refused without a
    // check and depends on that.
    const QString source = routed.write      ? routed.write->source
                           : routed.weighing ? routed.weighing->source
                           : routed.sequence ? routed.sequence->source
                                             : routed.refused->source;
    // An address guessing tokens: none of its writes is looked at for a while.
    if (const std::chrono::milliseconds wait = refusals_.throttled(request.peer);
        wait.count() > 0) {
        // This comes before the refusal branch, so a wrong token sent during the wait adds no
        // further failure, and a right one gets 429 too.
        refusals_.refused(source, QStringLiteral("429 too many wrong tokens"));
        reply(api::throttledAnswer(wait, isApiPath(request.path)));
        return;
    }
    if (routed.refused) {
        if (routed.refused->tokenWrong)
            refusals_.tokenFailed(request.peer);
        refusals_.refused(source, routed.refused->cause);
        reply(std::move(routed.answer));
        return;
    }
    if (routed.weighing) {
        weighings_.submit(*routed.weighing, reply, [this, source](const QString& cause) {
            refusals_.refused(source, cause);
        });
        return;
    }
    if (routed.sequence) {
        // Until setSequenceSwitch is called there is nothing to switch, and the request gets 503.
        HttpAnswer answer = sequenceSwitch_
                                ? sequenceSwitch_(*routed.sequence)
                                : api::errorAnswer(503, QStringLiteral("No automatic sequence"));
        // A 409 from the switch is traced as "409 sequence"; the reason itself goes only to the
        // client.
        if (answer.status != 200)
            refusals_.refused(source, QString::number(answer.status) + QStringLiteral(" sequence"));
        reply(std::move(answer));
        return;
    }
    // The callback holds its own copies of reply, door and now, because routed is a local of this
    // call. The snapshot is taken when the outcome is known, not when the request came.
    carryOutTraced(*routed.write,
                   [reply, door = routed.write->door, now = now_](const CommandOutcome& outcome) {
                       reply(httpAnswerOf(outcome, door, now()));
                   });
}

Routed RequestDoor::routeHere(const HttpRequestInfo& request) {
    ++routedHere_;
    return route(request, now_(), StationSnapshot::Clock::now());
}

namespace {
// The broker's commands come from one place as far as the station can tell.
const QString BrokerPeer = QStringLiteral("mqtt");
} // namespace

void RequestDoor::refuseFromBroker(const QString& cause, bool badSignature) {
    if (badSignature)
        refusals_.tokenFailed(BrokerPeer);
    refusals_.refused(BrokerPeer, cause);
}

// setLightsFromBroker does not ask this itself, so the caller must do so first.
bool RequestDoor::brokerThrottled() {
    return refusals_.throttled(BrokerPeer).count() > 0;
}

void RequestDoor::setLightsFromBroker(const QString& state, const QString& source,
                                      CommandDone done) {
    LightsWrite write;
    write.door = LightsWrite::Door::Broker;
    write.state = state;
    write.source = source;
    carryOutTraced(write, std::move(done));
}

void RequestDoor::carryOutTraced(const LightsWrite& write, CommandDone done) {
    carryOut(write, lights_, now_, std::move(done), [this, &write](const KeyAnswer& refused) {
        // The lights log their own refusals, hence Told::Already: the trace is kept without a
        // second log line.
        refusals_.refused(write.source, QString::number(refused.status) + u' ' + refused.text,
                          RefusedWrites::Told::Already);
    });
}

void RequestDoor::showRequestLines(const HttpRequestInfo& request) const {
    if (!debug_)
        return;
    WriteLog(QStringLiteral("GET: ") + QStringLiteral("TIdHTTPRequestInfo"));
    const std::shared_ptr<const WriteAccess> access = now_().access;
    const WriteAccess none;
    // Masking works on a copy, so the request keeps its tokens for the access check.
    QStringList lines = request.params;
    lines << request.version << request.query << request.path << request.rawParams;
    for (QString& line : lines)
        line = (access ? *access : none).masked(line);
    view_.showRequestParameters(lines);
}

} // namespace kelvarin
