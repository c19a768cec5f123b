#pragma once

#include <QString>
#include <QStringView>

namespace kelvarin {

// Outside input shown in the operator log: short, and no control characters.
inline QString printable(QStringView text) {
    constexpr qsizetype Shown = 32;
    QString shown = text.left(Shown).toString();
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u'?';
    }
    return text.size() > Shown ? shown + QStringLiteral("…") : shown;
}

} // namespace kelvarin
