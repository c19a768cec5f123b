#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>

namespace kelvarin {

// The answer to a request's keys: its status and text.
struct KeyAnswer {
    int status = 200;
    QString text;
    bool operator==(const KeyAnswer&) const = default;
};

// What the three keys do; each runs on the main thread. A key that cannot be carried out
// answers with its status (400, 409, 503) and a short reason.
struct HttpKeyActions {
    std::function<KeyAnswer()> weight;                // "GetWeight"
    std::function<QString()> trafficState;            // "GetTrafficState"
    std::function<KeyAnswer(QStringView)> setTraffic; // "SetTrafficState", with the value found
};

// Goes through the parameter entries in order; an entry's name (the text before its first
// "=", or the whole entry) is compared case-sensitively with the three keys, and every
// match is carried out. Returns the last match's answer (empty text for none); an answer
// other than 200 ends the matching and is the request's answer. "SetTrafficState" applies
// the value of the first entry in the whole list that starts with "SetTrafficState=" in any
// letter case (empty when there is none). An exception from an action ends the matching and
// propagates.
KeyAnswer answerHttpKeys(const QStringList& params, const HttpKeyActions& actions);

} // namespace kelvarin
