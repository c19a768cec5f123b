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
constexpr int WeightNumbers = 31;

// Places a control; a box too small for the control's text in this font grows to fit it.
template <typename W> W* place(W* widget, int left, int top, int width = 0, int height = 0) {
    const QSize hint = widget->sizeHint();
    widget->setGeometry(left, top, std::max(width, hint.width()), std::max(height, hint.height()));
    return widget;
}

QCheckBox* checkBox(QWidget* parent, const QString& text, int left, int top, int width) {
    return place(new QCheckBox(text, parent), left, top, width, 17);
}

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
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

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
    const bool typing = !text.isEmpty() && text.at(0).isPrint() &&
                        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (typing && !allowedText(text)) {
        QApplication::beep();
        event->accept();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

TSetupForm::TSetupForm(SetupFormHost& host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      runPortSetup(&TSetupForm::showPortSetup), host_(host) {
    setWindowTitle(QStringLiteral("Настройки"));
    setFont(tahomaFont(11));
    setFixedSize(322, 426);
    createControls();

    connect(WeightNumComboBox, &QComboBox::activated, this, &TSetupForm::WeightNumComboBoxChange);
    connect(PortComboBox, &QComboBox::activated, this, &TSetupForm::PortComboBoxChange);
    connect(PortComboBox->lineEdit(), &QLineEdit::editingFinished, this,
            &TSetupForm::PortComboBoxChange);
    connect(PortComboBox->lineEdit(), &QLineEdit::textEdited, this,
            [this] { portNameTried_.clear(); });
    connect(Button1, &QPushButton::clicked, this, &TSetupForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TSetupForm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TSetupForm::Button3Click);
}

void TSetupForm::createControls() {
    GroupBox1 = new QGroupBox(QStringLiteral("Настройки порта"), this);
    GroupBox1->setGeometry(8, 8, 305, 81);
    Label1 = place(new QLabel(QStringLiteral("Порт:"), GroupBox1), 29, 27);
    PortComboBox = new QComboBox(GroupBox1);
    PortComboBox->setEditable(true);
    PortComboBox->setInsertPolicy(QComboBox::NoInsert);
    PortComboBox->setGeometry(64, 24, 97, 21);
    Button1 = button(GroupBox1, QStringLiteral("Настройки порта"), {176, 22, 105, 25});
    AutoOpenPortCheckBox =
        checkBox(GroupBox1, QStringLiteral("Открывать порт при запуске программы"), 64, 56, 233);

    GroupBox2 = new QGroupBox(QStringLiteral("Система"), this);
    GroupBox2->setGeometry(8, 95, 305, 105);
    AutoStartCheckBox =
        checkBox(GroupBox2, QStringLiteral("Загружать при старте системы"), 24, 32, 185);
    PromptExitCheckBox = checkBox(GroupBox2, QStringLiteral("Подтверждение выхода"), 24, 55, 185);
    HideToTrayCheckBox =
        checkBox(GroupBox2, QStringLiteral("Сворачивать в системный трей"), 24, 78, 185);

    GroupBox3 = new QGroupBox(QStringLiteral("Сетевые настройки"), this);
    GroupBox3->setGeometry(8, 206, 305, 105);
    AutoStartNetCheckBox =
        checkBox(GroupBox3, QStringLiteral("Запуск сервера при старте программы"), 24, 24, 225);
    NetPortSpinEdit = new NumberSpinEdit(GroupBox3);
    NetPortSpinEdit->setGeometry(24, 56, 89, 22);
    NetPortSpinEdit->setValue(DefaultNetPort);
    Label2 = place(new QLabel(QStringLiteral("сетевой порт"), GroupBox3), 119, 59);

    GroupBox4 = new QGroupBox(QStringLiteral("Настройка весов"), this);
    GroupBox4->setGeometry(8, 317, 305, 60);
    Label3 = place(new QLabel(QStringLiteral("Номер весов в сети"), GroupBox4), 14, 27);
    WeightNumComboBox = new QComboBox(GroupBox4);
    for (int n = 1; n <= WeightNumbers; ++n)
        WeightNumComboBox->addItem(QString::number(n));
    WeightNumComboBox->setCurrentIndex(0);
    WeightNumComboBox->setGeometry(119, 24, 42, 21);

    Button2 = button(this, QStringLiteral("Сохранить"), {111, 383, 99, 36});
    Button3 = button(this, QStringLiteral("Закрыть"), {216, 383, 97, 36});

    const QWidget* order[] = {PortComboBox,
                              Button1,
                              AutoOpenPortCheckBox,
                              AutoStartCheckBox,
                              PromptExitCheckBox,
                              HideToTrayCheckBox,
                              AutoStartNetCheckBox,
                              NetPortSpinEdit,
                              Button2,
                              Button3,
                              WeightNumComboBox};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
}

std::optional<LineSettings> TSetupForm::showPortSetup(QWidget* parent, const LineSettings& current,
                                                      const QStringList& portNames) {
    PortSetupDialog dialog(current, portNames, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.chosen();
}

void TSetupForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TSetupForm::keyPressEvent(QKeyEvent* event) {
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

void TSetupForm::FormShow() {
    guarded(this, [this] {
        // The list is replaced and the field shows the connection's port. When the system's
        // list cannot be read the old items stay.
        std::optional<QStringList> names;
        try {
            names = host_.serialPortNames();
        } catch (...) {
        }
        if (names) {
            PortComboBox->clear();
            PortComboBox->addItems(sortedPortNames(*names));
        }
        PortComboBox->setCurrentIndex(-1);
        PortComboBox->setEditText(host_.lineSettings().portName);
        portNameTried_.clear();

        const Settings& s = host_.settings();
        AutoOpenPortCheckBox->setChecked(s.AutoOpen);
        AutoStartCheckBox->setChecked(host_.startsWithSystem());
        PromptExitCheckBox->setChecked(s.PromptClose);
        HideToTrayCheckBox->setChecked(s.Tray);
        AutoStartNetCheckBox->setChecked(s.AutoStartNet);
        NetPortSpinEdit->setValue(s.NetPort);
        const bool listed = s.WeightNum >= 1 && s.WeightNum <= WeightNumbers;
        WeightNumComboBox->setCurrentIndex(listed ? s.WeightNum - 1 : -1);
    });
}

void TSetupForm::WeightNumComboBoxChange(int index) {
    const int number = WeightNumComboBox->itemText(index).toInt();
    guarded(this, [&] { host_.setWeightNum(number); });
}

// A port picked from the list, or typed and confirmed with Enter or by leaving the field,
// applies to the connection at once, as the port setup dialog's choice does.
void TSetupForm::PortComboBoxChange() {
    guarded(this, [this] {
        LineSettings line = host_.lineSettings();
        const QString name = PortComboBox->currentText().trimmed();
        // Enter in the field may also count as a pick: one confirmation, one attempt.
        if (name.isEmpty() || name == line.portName || name == portNameTried_)
            return;
        portNameTried_ = name;
        line.portName = name;
        host_.applyLineSettings(line);
    });
}

void TSetupForm::Button1Click() {
    guarded(this, [this] {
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

SavedValues TSetupForm::valuesToSave() const {
    const LineSettings line = host_.lineSettings();
    SavedValues v;
    v.port = {line.portName, line.baudRate};
    v.AutoOpen = AutoOpenPortCheckBox->isChecked();
    v.WeightNum = host_.settings().WeightNum;
    v.PromptClose = PromptExitCheckBox->isChecked();
    v.Tray = HideToTrayCheckBox->isChecked();
    v.NetPort = NetPortSpinEdit->value();
    v.AutoStartNet = AutoStartNetCheckBox->isChecked();
    v.AutoStart = AutoStartCheckBox->isChecked();
    return v;
}

void TSetupForm::Button2Click() {
    // The number field is read as on losing the focus, also when the save comes by a path
    // that does not take the focus away from it.
    NetPortSpinEdit->interpretText();
    guarded(this, [this] { host_.saveConfig(valuesToSave()); });
}

void TSetupForm::Button3Click() {
    close();
}

} // namespace kelvarin
