#pragma once

#include "ui/MessageBoxes.h"

#include <QString>
#include <QStringList>

namespace kelvarin::test {

// Records every message box and answers confirmations, for as long as it lives.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    QStringList shown;
    MessageBoxes::Answer answer = MessageBoxes::Answer::Yes;
    int confirmations = 0;
};

} // namespace kelvarin::test
