/*
 * Reads the panel page from the program's resources on the first call and answers later calls from
 * that copy.
 */
#include "station/PanelPage.h"

#include "io/PageAnswer.h"

#include <QFile>

namespace kelvarin {

HttpAnswer panelAnswer() {
    static const HttpAnswer answer = [] {
        QFile file(QStringLiteral(":/panel/index.html"));
        return pageAnswer(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }();
    return answer;
}

} // namespace kelvarin
