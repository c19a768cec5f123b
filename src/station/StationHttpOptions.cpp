#include "station/StationHttpOptions.h"

#include "io/BrowserRules.h"
#include "station/Router.h"
#include "station/StationApi.h"

namespace kelvarin {

HttpServerOptions stationHttpOptions() {
    HttpServerOptions options;
    // A browser's request on a classic path too: the router's Host rule answers a rebound
    // name's PUT 421; any other such request gets the classic empty 200 from the router.
    options.takesEveryMethod = [](const HttpRequestInfo& request) {
        return isApiPath(request.path) || BrowserRules::fromBrowser(request);
    };
    options.errorAnswer = api::errorAnswer;
    options.resumeKey = QStringLiteral("lastEventId");
    options.resetEventData = R"({"reason":"missed events are no longer kept"})";
    return options;
}

} // namespace kelvarin
