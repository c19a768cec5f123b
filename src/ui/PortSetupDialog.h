#pragma once

#include "core/LineSettings.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QPushButton;

namespace kelvarin {

// The serial port's setup dialog: six fixed lists that open on the connection's current
// values. "OK" (the default button) accepts, "Cancel" rejects; the caller applies chosen().
class PortSetupDialog : public QDialog {
    Q_OBJECT
public:
    // `portNames` are the system's port names; the current name is offered too when it is
    // not among them.
    PortSetupDialog(const LineSettings& current, const QStringList& portNames,
                    QWidget* parent = nullptr);

    LineSettings chosen() const;

    QComboBox* PortBox;
    QComboBox* BaudRateBox;
    QComboBox* DataBitsBox;
    QComboBox* StopBitsBox;
    QComboBox* ParityBox;
    QComboBox* FlowControlBox;
    QPushButton* OkButton;
    QPushButton* CancelButton;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace kelvarin
