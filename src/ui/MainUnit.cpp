#include "ui/MainUnit.h"

#include <QApplication>

namespace kelvarin {

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Управление светофорами"));
    resize(583, 132);
}

int runStation(QApplication& app) {
    TMainForm form;
    form.show();
    return app.exec();
}

} // namespace kelvarin
