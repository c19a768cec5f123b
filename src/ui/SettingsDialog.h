#pragma once

#include "core/LineSettings.h"
#include "core/Settings.h"

#include <QDialog>
#include <QSpinBox>
#include <QStringList>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace kelvarin {

// What the settings dialog needs of the main window.
class SettingsDialogHost {
public:
    virtual ~SettingsDialogHost() = default;
    virtual const Settings& settings() const = 0;
    // Takes effect at once (the next weight query), saved or not.
    virtual void setWeightNum(qint32 n) = 0;
    // Writes the values to "config.ini" and to the settings; throws StationError on a failed
    // write.
    virtual void saveConfig(const SavedValues& v) = 0;
    virtual LineSettings lineSettings() const = 0;
    // Applies the port setup dialog's choice to the connection; may throw StationError.
    virtual void applyLineSettings(const LineSettings& s) = 0;
    // The system's serial port names; throws when the system's list cannot be read.
    virtual QStringList serialPortNames() const = 0;
    // Whether the program is set to start at login ("Загружать при старте системы").
    virtual bool startsWithSystem() const = 0;
};

// A whole-number field with up and down buttons. Typing accepts only digits, "+", "-" and
// the decimal separator (other keys are refused with a beep); when the field loses the
// focus its text is read as a whole number, 1 when it is not one, and brought into range.
class NumberSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit NumberSpinEdit(QWidget* parent = nullptr);

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool allowedText(const QString& text) const;
};

// The settings dialog. Created hidden at start-up and shown modally from the menu; every
// showing fills the controls from the host's settings again.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(SettingsDialogHost& host, QWidget* parent = nullptr);

    // Shows the port setup dialog modally; an empty result means "Cancel". Tests replace it.
    using PortSetupRunner = std::function<std::optional<LineSettings>(
        QWidget* parent, const LineSettings& current, const QStringList& portNames)>;
    PortSetupRunner runPortSetup;
    static std::optional<LineSettings> showPortSetup(QWidget* parent, const LineSettings& current,
                                                     const QStringList& portNames);

    QGroupBox* portGroup;
    QLabel* portCaption;
    QComboBox* portBox;
    QPushButton* portSetupButton;
    QCheckBox* openPortAtStartBox;
    QGroupBox* systemGroup;
    QCheckBox* startWithSystemBox;
    QCheckBox* confirmExitBox;
    QCheckBox* hideToTrayBox;
    QGroupBox* networkGroup;
    QCheckBox* startServerBox;
    NumberSpinEdit* netPortEdit;
    QLabel* netPortCaption;
    QGroupBox* scaleGroup;
    QLabel* weightNumCaption;
    QComboBox* weightNumBox;
    QPushButton* saveButton;
    QPushButton* closeButton;

public Q_SLOTS:
    void fillFromSettings();
    void onWeightNumChosen(int index);
    void onPortChosen();
    void onPortSetupClicked();
    void onSaveClicked();
    void onCloseClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createControls();
    SavedValues valuesToSave() const;

    SettingsDialogHost& host_;
    QString portNameTried_; // the name last applied, until the field is edited again
};

} // namespace kelvarin
