#include "station/StationHttpOptions.h"

#include "station/StationApi.h"

namespace kelvarin {

HttpServerOptions stationHttpOptions() {
    HttpServerOptions options;
    options.takesEveryMethod = [](std::string_view path) {
        return path == "/panel" || path == "/api" || path.starts_with("/api/");
    };
    options.errorAnswer = api::errorAnswer;
    options.resumeKey = QStringLiteral("lastEventId");
    options.resetEventData = R"({"reason":"missed events are no longer kept"})";
    return options;
}

} // namespace kelvarin
