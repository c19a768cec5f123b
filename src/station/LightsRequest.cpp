#include "station/LightsRequest.h"

#include "station/Lights.h"
#include "station/StationApi.h"

#include <memory>

namespace kelvarin {

namespace {

// The answer of one request, waiting for its commands' outcomes.
struct PendingAnswer {
    using Shape = std::function<HttpAnswer(const KeyAnswer&)>;
    PendingAnswer(HttpReply r, Shape s) : reply(std::move(r)), shape(std::move(s)) {}
    HttpReply reply;
    Shape shape; // the classic text answer, or the JSON interface's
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
        reply(shape(failure ? *failure : keys));
    }
};

} // namespace

void carryOut(const LightsWrite& write, Lights& lights, const std::function<StationSnapshot()>& now,
              const HttpReply& reply, const std::function<void(const KeyAnswer&)>& refused) {
    std::shared_ptr<PendingAnswer> pending;
    if (write.door == LightsWrite::Door::Api)
        pending = std::make_shared<PendingAnswer>(reply, [now](const KeyAnswer& done) {
            return api::lightsWriteAnswer(done.status, done.text, now());
        });
    else
        pending = std::make_shared<PendingAnswer>(reply, [](const KeyAnswer& done) {
            return HttpAnswer{done.status, done.text};
        });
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

} // namespace kelvarin
