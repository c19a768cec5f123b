#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kelvarin {

// A name written twice in one object, at any depth, of JSON text that parsed: the parser
// keeps one of them without a word, while a filter in front of the reader may have read the
// other. The one rule for every JSON body and command the programs take: such text is
// refused.
std::optional<QString> repeatedName(const QByteArray& json);

// The body of PUT /api/lights: a JSON object whose "state" is a string. Strict: anything
// else (no object, a name given twice in any object, no "state", a state that is not four
// characters of 0 and 1) is an error with a short reason; other members are ignored.
struct LightsBody {
    QString state; // four characters of "0"/"1" when `error` is empty
    QString error;
};
LightsBody parseLightsBody(const QByteArray& body);

// The body of POST /api/weighings: a JSON object with, each optional, "ref" (a text of at most
// 64 characters), "vehicle" (at most 32) and "waitMs" (a whole number 0 … 10000). Strict: no
// object, a name given twice, another member, a text with a control character or a value
// out of its range is an error with a short reason.
// Whether a text holds a control character (a line end among them), or a line or paragraph
// separator: refused in a weighing's texts, so that no line of its signed text can pass for
// another.
bool hasControlCharacter(QStringView text);

struct WeighingBody {
    QString ref;
    QString vehicle;
    int waitMs = 0;
    QString error;
};
WeighingBody parseWeighingBody(const QByteArray& body);

// The body of PUT /api/sequence: a JSON object whose one member "mode" is "auto" or "off".
// Strict as the others: anything else is an error with a short reason.
struct SequenceBody {
    bool automatic = false;
    QString error;
};
SequenceBody parseSequenceBody(const QByteArray& body);

} // namespace kelvarin
