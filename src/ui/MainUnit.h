#pragma once

#include <QMainWindow>

class QApplication;

namespace kelvarin {

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
};

// Creates the windows and runs the message loop until the main window has closed.
int runStation(QApplication& app);

} // namespace kelvarin
