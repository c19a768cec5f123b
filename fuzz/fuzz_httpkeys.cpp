// The HTTP parameter list and the key matching, acting on a light state as the main window
// does. Input: the form-encoded body, a line break, the raw query (no line break: the whole
// input is the query). Bytes are one character each, as the server reads them.

#include "FuzzCheck.h"
#include "core/HttpKeys.h"
#include "core/HttpParameters.h"
#include "core/TrafficLights.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

using namespace kelvarin;

namespace {

bool isStateString(const QString& text) {
    if (text.size() != 4)
        return false;
    for (const QChar c : text) {
        if (c != u'0' && c != u'1')
            return false;
    }
    return true;
}

// The name of an entry: the text before its first "=".
QStringView nameOf(const QString& entry) {
    const qsizetype eq = entry.indexOf(u'=');
    return eq < 0 ? QStringView(entry) : QStringView(entry).left(eq);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString input =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype cut = input.indexOf(u'\n');
    const QString formBody = cut < 0 ? QString() : input.left(cut);
    const QString query = cut < 0 ? input : input.mid(cut + 1);

    const QString raw = joinRawParams(formBody, query);
    const QStringList params = parameterList(raw);
    // Cut at every "&": empty entries kept, a trailing "&" adds none.
    const qsizetype ampersands = raw.count(u'&');
    FUZZ_CHECK(params.size() ==
               (raw.isEmpty() ? 0 : ampersands + 1 - (raw.endsWith(u'&') ? 1 : 0)));

    TrafficLightState state;
    int sets = 0;
    bool valueValid = true;
    const HttpKeyActions actions{
        [] {
            return KeyAnswer{200, QStringLiteral("12,5")};
        },
        [&state] { return state.toStateString(); },
        [&state, &sets, &valueValid](QStringView value) {
            ++sets;
            valueValid = state.setFromStateString(value);
            return valueValid ? KeyAnswer{200, QStringLiteral("Success")}
                              : KeyAnswer{400, QStringLiteral("Invalid SetTrafficState value")};
        },
    };
    const KeyAnswer keyAnswer = answerHttpKeys(params, actions);
    const QString& answer = keyAnswer.text;

    FUZZ_CHECK(isStateString(state.toStateString()));
    for (int light = 1; light <= 4; ++light)
        FUZZ_CHECK(state.isRed(light) != state.isGreen(light));

    // The answer is the last matching key's.
    QStringView last;
    int expectedSets = 0;
    for (const QString& entry : params) {
        const QStringView name = nameOf(entry);
        if (name == u"GetWeight" || name == u"GetTrafficState" || name == u"SetTrafficState")
            last = name;
        if (name == u"SetTrafficState") {
            ++expectedSets;
            if (!valueValid)
                break; // a refused value ends the matching
        }
    }
    FUZZ_CHECK(sets == expectedSets);
    FUZZ_CHECK(keyAnswer.status == (valueValid ? 200 : 400));
    if (!valueValid)
        FUZZ_CHECK(last == u"SetTrafficState" && answer == u"Invalid SetTrafficState value");
    else if (last.isNull())
        FUZZ_CHECK(answer.isEmpty());
    else if (last == u"SetTrafficState")
        FUZZ_CHECK(answer == u"Success");
    else if (last == u"GetTrafficState")
        FUZZ_CHECK(answer == state.toStateString());
    else
        FUZZ_CHECK(answer == u"12,5");
    return 0;
}
