/*
 * Lets the user edit a copy of the serial line's settings in a modal dialog. The constructor fills
 * one drop-down list per setting from the current values, and chosen() reads the lists back into a
 * new LineSettings. Nothing is applied here: OK and Cancel only set the dialog's result, and the
 * caller decides what to do with the choice.
 */
#include "ui/PortSetupDialog.h"

#include "core/Settings.h"

#include "ui/DialogLook.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvarin {

namespace {

QComboBox* fixedList(QWidget* parent, const QStringList& items, int current) {
    auto* box = new QComboBox(parent);
    box->addItems(items);
    box->setCurrentIndex(current);
    return box;
}

// The reverse of the int(...) casts in the constructor. A list with nothing selected has index -1,
// which becomes the enumerator of value 0.
template <typename E> E enumAt(const QComboBox* box) {
    return static_cast<E>(std::max(0, box->currentIndex()));
}

} // namespace

PortSetupDialog::PortSetupDialog(const LineSettings& current, const QStringList& portNames,
                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Setup"));
    setModal(true);

    // The current port may be absent from the names given, for example when its adapter is
    // unplugged. It is then added at the end, so that OK without a change keeps it: COM7 with COM1
    // and COM3 listed gets index 2.
    QStringList ports = portNames;
    if (!ports.contains(current.portName))
        ports.append(current.portName);

    auto* group = new QGroupBox(QStringLiteral(" Settings "), this);
    PortBox = fixedList(group, ports, int(ports.indexOf(current.portName)));
    BaudRateBox = fixedList(group, baudRateNames(), int(current.baudRate));
    // An item's position is the enumerator's value, here and in the lists below: value 3 selects
    // "8", and chosen() casts 3 back. Reordering the items or the enum alone would select the
    // wrong setting.
    DataBitsBox = fixedList(group, {"5", "6", "7", "8"}, int(current.dataBits));
    StopBitsBox = fixedList(group, {"1", "1.5", "2"}, int(current.stopBits));
    ParityBox = fixedList(group, {"None", "Odd", "Even", "Mark", "Space"}, int(current.parity));
    FlowControlBox =
        fixedList(group, {"Hardware", "Software", "None", "Custom"}, int(current.flowControl));

    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Port"), PortBox);
    form->addRow(QStringLiteral("Baud rate"), BaudRateBox);
    form->addRow(QStringLiteral("Data bits"), DataBitsBox);
    form->addRow(QStringLiteral("Stop bits"), StopBitsBox);
    form->addRow(QStringLiteral("Parity"), ParityBox);
    form->addRow(QStringLiteral("Flow control"), FlowControlBox);

    OkButton = new QPushButton(QStringLiteral("OK"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

LineSettings PortSetupDialog::chosen() const {
    LineSettings s;
    // Taken by text, since the port list differs from one machine to another and has no enum
    // behind it.
    s.portName = PortBox->currentText();
    s.baudRate = enumAt<BaudRate>(BaudRateBox);
    s.dataBits = enumAt<DataBits>(DataBitsBox);
    s.stopBits = enumAt<StopBits>(StopBitsBox);
    s.parity = enumAt<Parity>(ParityBox);
    s.flowControl = enumAt<FlowControl>(FlowControlBox);
    return s;
}

void PortSetupDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOnScreen(this);
}

} // namespace kelvarin
