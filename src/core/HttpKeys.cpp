#include "core/HttpKeys.h"

namespace kelvarin {

namespace {

bool startsWithNoCase(QStringView text, QStringView prefix) {
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        char16_t a = text[i].unicode();
        char16_t b = prefix[i].unicode();
        if (a >= 'A' && a <= 'Z')
            a = char16_t(a + ('a' - 'A'));
        if (b >= 'A' && b <= 'Z')
            b = char16_t(b + ('a' - 'A'));
        if (a != b)
            return false;
    }
    return true;
}

// The value of the first entry of the whole list that starts with "SetTrafficState=" in
// any letter case; empty when none does.
QStringView setTrafficValue(const QStringList& params) {
    constexpr QStringView prefix = u"settrafficstate=";
    for (const QString& entry : params) {
        if (startsWithNoCase(entry, prefix))
            return QStringView(entry).mid(prefix.size());
    }
    return {};
}

} // namespace

QString answerHttpKeys(const QStringList& params, const HttpKeyActions& actions) {
    QString answer;
    const qsizetype count = params.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString& entry = params[i];
        const qsizetype eq = entry.indexOf(u'=');
        const QStringView name = eq < 0 ? QStringView(entry) : QStringView(entry).left(eq);
        if (name == u"GetWeight") {
            answer = actions.weightText();
        } else if (name == u"GetTrafficState") {
            answer = actions.trafficState();
        } else if (name == u"SetTrafficState") {
            actions.setTraffic(setTrafficValue(params));
            answer = QStringLiteral("Success");
        }
    }
    return answer;
}

} // namespace kelvarin
