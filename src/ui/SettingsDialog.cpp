/*
 * Shows the program's settings and hands changes to the host, which keeps the real values. Each
 * showing that the program asks for refills the controls from the host, so the dialog holds no
 * settings of its own between showings. The port, the port setup and the scale number go to the
 * host as soon as they are chosen; the check boxes and the network port wait for the save button.
 * The slots that talk to the host, and the filling itself, make those calls inside guarded().
 */
#include "ui/SettingsDialog.h"

#include "io/ComPort.h"
#include "ui/DialogLook.h"
#include "ui/MessageBoxes.h"
#include "ui/PortSetupDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace kelvarin {

namespace {

constexpr int MinNetPort = 1;
constexpr int MaxNetPort = 65535;
// This bound both fills the list and decides in fillFromSettings() whether a stored number has an
// item to select.
constexpr int WeightNumbers = 31;

// Places a control; a box too small for the control's text in this font grows to fit it.
template <typename W> W* place(W* widget, int left, int top, int width = 0, int height = 0) {
    const QSize hint = widget->sizeHint();
    // With width and height left at 0 the size hint alone decides, as for the labels.
    widget->setGeometry(left, top, std::max(width, hint.width()), std::max(height, hint.height()));
    return widget;
}

QCheckBox* checkBox(QWidget* parent, const QString& text, int left, int top, int width) {
    return place(new QCheckBox(text, parent), left, top, width, 17);
}

// Qt makes a push button inside a dialog auto-default, which would let Enter press it, so both
// flags are cleared here.
QPushButton* button(QWidget* parent, const QString& text, QRect box) {
    auto* b = new QPushButton(text, parent);
    // Neither Enter nor Esc presses a button of this dialog.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(box);
    return b;
}

} // namespace

NumberSpinEdit::NumberSpinEdit(QWidget* parent) : QSpinBox(parent) {
    setRange(MinNetPort, MaxNetPort);
    // With tracking off, valueChanged is not emitted for each digit typed, only once the whole
    // text has been read.
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

// Judges single characters, not the number they form: the empty text, "+-" and, where the comma is
// the decimal separator, "7,5" all pass. valueFromText() then has to cope with them.
bool NumberSpinEdit::allowedText(const QString& text) const {
    const QString separator = locale().decimalPoint();
    for (QChar c : text) {
        if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || separator.contains(c))
            continue;
        return false;
    }
    return true;
}

QValidator::State NumberSpinEdit::validate(QString& input, int&) const {
    // Any text of the allowed characters stands; it is read (and corrected) when the field
    // loses the focus.
    return allowedText(input) ? QValidator::Acceptable : QValidator::Invalid;
}

// Text that is no whole number becomes 1, and a number outside the range goes to the nearer end:
// "7,5" gives 1, "0" gives 1, "70000" gives 65535. A number too large for an int fails to convert,
// so it gives 1 and not 65535.
int NumberSpinEdit::valueFromText(const QString& text) const {
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return std::clamp(ok ? number : MinNetPort, minimum(), maximum());
}

void NumberSpinEdit::fixup(QString& input) const {
    if (allowedText(input))
        input = textFromValue(valueFromText(input));
}

void NumberSpinEdit::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // Backspace, Enter and the like carry no printable text, and Ctrl or Alt combinations are
    // commands; these go to the base class unfiltered.
    const bool typing = !text.isEmpty() && text.at(0).isPrint() &&
                        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (typing && !allowedText(text)) {
        QApplication::beep();
        // Accepting the event keeps the refused key from travelling on to the parent widgets.
        event->accept();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

// The host is kept as a reference and must outlive the dialog. Nothing is read from it here; the
// controls hold placeholders until the first showing.
SettingsDialog::SettingsDialog(SettingsDialogHost& host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      runPortSetup(&SettingsDialog::showPortSetup), host_(host) {
    setWindowTitle(QStringLiteral("Настройки"));
    setFont(tahomaFont(11));
    setFixedSize(322, 426);
    createControls();

    // The signal `activated` comes only from the user's choice, so fillFromSettings() can set the
    // index without writing the number back to the host.
    connect(weightNumBox, &QComboBox::activated, this, &SettingsDialog::onWeightNumChosen);
    connect(portBox, &QComboBox::activated, this, &SettingsDialog::onPortChosen);
    connect(portBox->lineEdit(), &QLineEdit::editingFinished, this, &SettingsDialog::onPortChosen);
    // `textEdited` follows typing but not setEditText(), so only the user's edit makes a name that
    // was already tried eligible again.
    connect(portBox->lineEdit(), &QLineEdit::textEdited, this, [this] { portNameTried_.clear(); });
    connect(portSetupButton, &QPushButton::clicked, this, &SettingsDialog::onPortSetupClicked);
    connect(saveButton, &QPushButton::clicked, this, &SettingsDialog::onSaveClicked);
    connect(closeButton, &QPushButton::clicked, this, &SettingsDialog::onCloseClicked);
}

// Positions inside a group box count from that box's corner; those of the groups and of the two
// bottom buttons count from the dialog's.
void SettingsDialog::createControls() {
    portGroup = new QGroupBox(QStringLiteral("Настройки порта"), this);
    portGroup->setGeometry(8, 8, 305, 81);
    portCaption = place(new QLabel(QStringLiteral("Порт:"), portGroup), 29, 27);
    portBox = new QComboBox(portGroup);
    portBox->setEditable(true);
    // Enter in the field must not add the typed name to the list, which holds what the system
    // reported.
    portBox->setInsertPolicy(QComboBox::NoInsert);
    portBox->setGeometry(64, 24, 97, 21);
    portSetupButton = button(portGroup, QStringLiteral("Настройки порта"), {176, 22, 105, 25});
    openPortAtStartBox =
        checkBox(portGroup, QStringLiteral("Открывать порт при запуске программы"), 64, 56, 233);

    systemGroup = new QGroupBox(QStringLiteral("Система"), this);
    systemGroup->setGeometry(8, 95, 305, 105);
    startWithSystemBox =
        checkBox(systemGroup, QStringLiteral("Загружать при старте системы"), 24, 32, 185);
    confirmExitBox = checkBox(systemGroup, QStringLiteral("Подтверждение выхода"), 24, 55, 185);
    hideToTrayBox =
        checkBox(systemGroup, QStringLiteral("Сворачивать в системный трей"), 24, 78, 185);

    networkGroup = new QGroupBox(QStringLiteral("Сетевые настройки"), this);
    networkGroup->setGeometry(8, 206, 305, 105);
    startServerBox =
        checkBox(networkGroup, QStringLiteral("Запуск сервера при старте программы"), 24, 24, 225);
    netPortEdit = new NumberSpinEdit(networkGroup);
    netPortEdit->setGeometry(24, 56, 89, 22);
    netPortEdit->setValue(DefaultNetPort);
    netPortCaption = place(new QLabel(QStringLiteral("сетевой порт"), networkGroup), 119, 59);

    scaleGroup = new QGroupBox(QStringLiteral("Настройка весов"), this);
    scaleGroup->setGeometry(8, 317, 305, 60);
    weightNumCaption = place(new QLabel(QStringLiteral("Номер весов в сети"), scaleGroup), 14, 27);
    weightNumBox = new QComboBox(scaleGroup);
    for (int n = 1; n <= WeightNumbers; ++n)
        weightNumBox->addItem(QString::number(n));
    weightNumBox->setCurrentIndex(0);
    weightNumBox->setGeometry(119, 24, 42, 21);

    saveButton = button(this, QStringLiteral("Сохранить"), {111, 383, 99, 36});
    closeButton = button(this, QStringLiteral("Закрыть"), {216, 383, 97, 36});

    const QWidget* order[] = {
        portBox,        portSetupButton, openPortAtStartBox, startWithSystemBox,
        confirmExitBox, hideToTrayBox,   startServerBox,     netPortEdit,
        saveButton,     closeButton,     weightNumBox};
    // Each call links one neighbouring pair, so the eleven controls need ten calls. The scale
    // number comes last, after the close button, although it stands above it.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
}

std::optional<LineSettings> SettingsDialog::showPortSetup(QWidget* parent,
                                                          const LineSettings& current,
                                                          const QStringList& portNames) {
    PortSetupDialog dialog(current, portNames, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.chosen();
}

void SettingsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show event comes from the window system, for example when a minimised window
    // is restored. Refilling then would throw away what the user has changed but not saved.
    if (!event->spontaneous())
        fillFromSettings();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    // Esc does not close this dialog, and Enter presses no button.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void SettingsDialog::fillFromSettings() {
    guarded(this, [this] {
        // The list is replaced and the field shows the connection's port. When the system's
        // list cannot be read the old items stay.
        std::optional<QStringList> names;
        // A failure here is swallowed so that the remaining controls are still filled.
        try {
            names = host_.serialPortNames();
        } catch (...) {
        }
        if (names) {
            portBox->clear();
            portBox->addItems(sortedPortNames(*names));
        }
        // Adding items to an empty list selects the first one. The index is cleared before the
        // text is set, so the field shows the connection's port even when the list does not
        // contain it.
        portBox->setCurrentIndex(-1);
        portBox->setEditText(host_.lineSettings().portName);
        portNameTried_.clear();

        const Settings& s = host_.settings();
        openPortAtStartBox->setChecked(s.AutoOpen);
        startWithSystemBox->setChecked(host_.startsWithSystem());
        confirmExitBox->setChecked(s.PromptClose);
        hideToTrayBox->setChecked(s.Tray);
        startServerBox->setChecked(s.AutoStartNet);
        netPortEdit->setValue(s.NetPort);
        const bool listed = s.WeightNum >= 1 && s.WeightNum <= WeightNumbers;
        // Number 31 selects index 30; a stored 0 or 40 has no item, so nothing is selected.
        weightNumBox->setCurrentIndex(listed ? s.WeightNum - 1 : -1);
    });
}

void SettingsDialog::onWeightNumChosen(int index) {
    const int number = weightNumBox->itemText(index).toInt();
    guarded(this, [&] { host_.setWeightNum(number); });
}

// A port picked from the list, or typed and confirmed with Enter or by leaving the field,
// applies to the connection at once, as the port setup dialog's choice does.
void SettingsDialog::onPortChosen() {
    guarded(this, [this] {
        // The change is made on a copy of the current settings, so the speed and the other line
        // values go back unchanged.
        LineSettings line = host_.lineSettings();
        const QString name = portBox->currentText().trimmed();
        // Enter in the field may also count as a pick: one confirmation, one attempt.
        if (name.isEmpty() || name == line.portName || name == portNameTried_)
            return;
        // Remembered before the call: if applying throws, the second signal of the same Enter
        // finds the name already tried and does not repeat the failure.
        portNameTried_ = name;
        line.portName = name;
        host_.applyLineSettings(line);
    });
}

void SettingsDialog::onPortSetupClicked() {
    guarded(this, [this] {
        // When the system's list cannot be read, `names` stays empty and the dialog opens all the
        // same, still offering the current port.
        const LineSettings current = host_.lineSettings();
        QStringList names;
        try {
            names = host_.serialPortNames();
        } catch (...) {
        }
        const std::optional<LineSettings> chosen =
            runPortSetup(this, current, sortedPortNames(names));
        if (chosen)
            host_.applyLineSettings(*chosen);
    });
}

// The port and speed come from the connection and not from the field, so a name typed but not
// applied is not saved.
SavedValues SettingsDialog::valuesToSave() const {
    const LineSettings line = host_.lineSettings();
    SavedValues v;
    v.port = {line.portName, line.baudRate};
    v.AutoOpen = openPortAtStartBox->isChecked();
    // Taken from the settings because the list may have no selection; a number outside 1 to 31
    // thus survives a save.
    v.WeightNum = host_.settings().WeightNum;
    v.PromptClose = confirmExitBox->isChecked();
    v.Tray = hideToTrayBox->isChecked();
    v.NetPort = netPortEdit->value();
    v.AutoStartNet = startServerBox->isChecked();
    v.AutoStart = startWithSystemBox->isChecked();
    return v;
}

void SettingsDialog::onSaveClicked() {
    // The number field is read as on losing the focus, also when the save comes by a path
    // that does not take the focus away from it.
    netPortEdit->interpretText();
    guarded(this, [this] { host_.saveConfig(valuesToSave()); });
}

// Unsaved check boxes and an unsaved network port are dropped, since the next showing fills them
// again.
void SettingsDialog::onCloseClicked() {
    close();
}

} // namespace kelvarin
