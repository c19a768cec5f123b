#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>

namespace kelvarin {

// What the three keys do; each runs on the main thread.
struct HttpKeyActions {
    std::function<QString()> weightText;         // "GetWeight"
    std::function<QString()> trafficState;       // "GetTrafficState"
    std::function<void(QStringView)> setTraffic; // "SetTrafficState", with the value found
};

// Goes through the parameter entries in order; an entry's name (the text before its first
// "=", or the whole entry) is compared case-sensitively with the three keys, and every
// match is carried out. Returns the answer text: the last match's text, empty for none.
// "SetTrafficState" applies the value of the first entry in the whole list that starts
// with "SetTrafficState=" in any letter case (empty when there is none) and answers
// "Success". An exception from an action ends the matching and propagates.
QString answerHttpKeys(const QStringList& params, const HttpKeyActions& actions);

} // namespace kelvarin
