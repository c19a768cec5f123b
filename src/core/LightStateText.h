#pragma once

#include <QStringView>

namespace kelvarin {

// Exactly four characters, each "0" (red) or "1" (green), lights 1 to 4: the one test of a
// light state's text, wherever it comes from (a key, a JSON body, a broker command).
bool isLightStateText(QStringView text);

} // namespace kelvarin
