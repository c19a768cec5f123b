#include "station/LightsRequest.h"

#include "station/Lights.h"
#include "station/StationApi.h"

#include <memory>

namespace kelvarin {

namespace {

// The outcome of one write, waiting for its commands' outcomes.
struct PendingOutcome {
    explicit PendingOutcome(CommandDone d) : done(std::move(d)) {}
    CommandDone done;
    KeyAnswer keys;
    bool keysDone = false;
    int onTheLine = 0;
    std::optional<KeyAnswer> failure;

    void delivered(Delivery delivery) {
        --onTheLine;
        // A newer state took this one's place: the request conflicts with a later one, and
        // asking again would undo it, so it is not a 503 to retry.
        if (delivery != Delivery::Sent && !failure)
            failure =
                KeyAnswer{delivery == Delivery::Superseded ? 409 : 503, deliveryReason(delivery)};
        settle();
    }
    void settle() {
        if (!keysDone || onTheLine > 0)
            return;
        const KeyAnswer& end = failure ? *failure : keys;
        done(CommandOutcome{end.status, end.text});
    }
};

} // namespace

void carryOut(const LightsWrite& write, Lights& lights, const std::function<StationSnapshot()>& now,
              CommandDone done, const std::function<void(const KeyAnswer&)>& refused) {
    const auto pending = std::make_shared<PendingOutcome>(std::move(done));
    const auto setLights = [&](QStringView value) {
        ++pending->onTheLine;
        const KeyAnswer answer =
            lights.write(value, write.source, [pending](Delivery d) { pending->delivered(d); });
        if (answer.status != 200)
            --pending->onTheLine; // no command on the line: no outcome to wait for
        return answer;
    };
    if (write.door == LightsWrite::Door::ClassicKeys)
        pending->keys = answerClassicKeys(write.params, now, setLights);
    else
        pending->keys = setLights(write.state);
    pending->keysDone = true;
    if (refused && (pending->keys.status == 400 || pending->keys.status == 409))
        refused(pending->keys);
    pending->settle();
}

HttpAnswer httpAnswerOf(const CommandOutcome& outcome, LightsWrite::Door door,
                        const StationSnapshot& s) {
    if (door == LightsWrite::Door::Api)
        return api::lightsWriteAnswer(outcome.status, outcome.text, s);
    return HttpAnswer{outcome.status, outcome.text};
}

} // namespace kelvarin
