#include "station/StationHttpOptions.h"

#include "station/Router.h"
#include "station/StationApi.h"

namespace kelvarin {

HttpServerOptions stationHttpOptions() {
    HttpServerOptions options;
    options.takesEveryMethod = [](std::string_view path) {
        return isApiPath(QString::fromLatin1(path.data(), qsizetype(path.size())));
    };
    options.errorAnswer = api::errorAnswer;
    options.resumeKey = QStringLiteral("lastEventId");
    options.resetEventData = R"({"reason":"missed events are no longer kept"})";
    return options;
}

} // namespace kelvarin
