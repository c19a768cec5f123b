#include "core/HttpKeys.h"

#include "core/Ascii.h"

namespace kelvarin {

namespace {

// The value of the first entry of the whole list that starts with "SetTrafficState=" in
// any letter case; empty when none does.
QStringView setTrafficValue(const QStringList& params) {
    constexpr QStringView prefix = u"settrafficstate=";
    for (const QString& entry : params) {
        if (asciiStartsWithNoCase(entry, prefix))
            return QStringView(entry).mid(prefix.size());
    }
    return {};
}

} // namespace

KeyAnswer answerHttpKeys(const QStringList& params, const HttpKeyActions& actions) {
    KeyAnswer answer;
    const qsizetype count = params.size();
    for (qsizetype i = 0; i < count && answer.status == 200; ++i) {
        const QString& entry = params[i];
        const qsizetype eq = entry.indexOf(u'=');
        const QStringView name = eq < 0 ? QStringView(entry) : QStringView(entry).left(eq);
        if (name == u"GetWeight")
            answer = actions.weight();
        else if (name == u"GetTrafficState")
            answer = {200, actions.trafficState()};
        else if (name == u"SetTrafficState")
            answer = actions.setTraffic(setTrafficValue(params));
    }
    return answer;
}

} // namespace kelvarin
