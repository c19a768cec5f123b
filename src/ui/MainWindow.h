#pragma once

#include "station/Station.h"
#include "station/StationView.h"
#include "ui/SettingsDialog.h"
#include "ui/SystemStart.h"

#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;

namespace kelvarin {

class GlyphButton;
class JournalDialog;
class OperatorLog;
class TAboutForm;
class Tray;
class WeightDisplay;

// The main window: the light panel, the weight display, the operator log and the debug
// tools. It builds the widgets, shows what its station tells it, and forwards every
// handler to the station behind the top-level error guard.
class TMainForm : public QMainWindow, public StationView, private SetupFormHost {
    Q_OBJECT
public:
    // `appDir` is the folder of the light pictures and, unless `configPath` names another
    // file, of "config.ini"; empty means the executable's folder. Start-up (FormCreate) runs
    // inside the constructor.
    explicit TMainForm(const QString& appDir = QString(), const QString& configPath = QString(),
                       QWidget* parent = nullptr, Station::Options stationOptions = {});
    ~TMainForm() override;

    Station* station;

    QString ImageDir;
    std::array<QString, 10> ImageNames; // the light pictures

    QStatusBar* MainStatusBar;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    std::array<GlyphButton*, 12> SpeedButtons{}; // SpeedButton1 .. SpeedButton12
    GlyphButton* SpeedButton(int n) const { return SpeedButtons[std::size_t(n - 1)]; }
    WeightDisplay* Label1;
    QCheckBox* CheckBox1;
    QLabel* Label2;
    kelvarin::OperatorLog* Memo1;
    QPlainTextEdit* Memo2;
    QPushButton* Button6;
    QPushButton* Button7;
    QPushButton* Button8;
    QPushButton* Button10;
    QPushButton* Button11;
    QLineEdit* Edit1;

    QMenu* N1;
    QMenu* N11;
    QMenu* N2;
    QMenu* N4;
    QAction* N3;
    QAction* N5;
    QAction* N6;
    QAction* N8;
    QAction* N9;
    QAction* N10;
    QAction* N12;
    QAction* N13; // "Журнал"

    TSetupForm* SetupForm = nullptr;
    TAboutForm* AboutForm = nullptr;
    JournalDialog* JournalForm = nullptr;

    // The operator's manual that "Справка" opens; by default beside the pictures.
    QString ManualPath;
    // "Загружать при старте системы": the entry starts this executable unless told otherwise.
    // The system's start entry; none: the program never starts with the system.
    SystemStart* StartEntry = nullptr;
    // The tray icon the window hides to; the desktop's own unless a test puts a fake here.
    void useTray(std::unique_ptr<Tray> tray);
    Tray& tray() const { return *tray_; }

    QString statusPanelText(int panel) const;

    // The window's handlers, each forwarded to the station.
    void FormCreate();
    void FormClose();
    void SpeedButtonClick(int n); // SpeedButton1Click .. SpeedButton12Click
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button10Click();
    void Button11Click();
    void CheckBox1Click();
    void N3Click();
    void N5Click();
    void N6Click();
    void N8Click();
    void N9Click();
    void N10Click();
    void N12Click();
    void N13Click();

    // How often the network panel follows the HTTP connections.
    static constexpr int NetworkPanelRefreshMs = 100;

    // StationView
    void logLine(const QString& text, LogLine kind) override;
    void showLights(const TrafficLightState& state) override;
    void showWeight(const QString& text) override;
    void showWeightCurrent(bool current) override;
    void showWeightStable(bool stable) override;
    void beep() override;
    void showPortPanel(const QString& text) override;
    void showNetworkPanel(const QString& text) override;
    void showDevices(const QString& text) override;
    void showBrokerPanel(const QString& text, const QString& detail) override;
    void showRequestParameters(const QStringList& lines) override;
    void showMessage(MessageKind kind, const QString& text) override;
    void showSettingsReport(const QStringList& warnings, const QStringList& errors) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* addStatusPanel(const QString& name);

    // SetupFormHost
    const kelvarin::Settings& settings() const override { return station->settings(); }
    void setWeightNum(qint32 n) override { station->setWeightNum(n); }
    void saveConfig(const SavedValues& values) override;
    LineSettings lineSettings() const override { return station->lineSettings(); }
    void applyLineSettings(const LineSettings& s) override { station->applyLineSettings(s); }
    QStringList serialPortNames() const override;
    bool startsWithSystem() const override { return StartEntry && StartEntry->exists(); }

    void buildWindow();
    void buildMenu();
    void buildLightPanel(QWidget* area);
    void buildDebugArea(QWidget* area);
    void connectWidgets();
    void followLineState(Station::LineState state);
    void loadGlyph(GlyphButton* button, const QString& fileName);
    void hideToTray();
    void showFromTray();
    void exitFromTray();
    template <typename Sender, typename Signal, typename F>
    void connectGuarded(Sender* sender, Signal signal, F handler);

    QString appDir_;
    QLabel* statusPanels_[2] = {nullptr, nullptr};
    QLabel* devicesPanel_ = nullptr; // only while the devices are not the classic ones
    QLabel* brokerPanel_ = nullptr;  // made once MQTT is on
    QTimer* networkPanelTimer_ = nullptr;
    QString pendingNetworkPanel_;
    Station::LineState shownLineState_ = Station::LineState::Closed;
    std::unique_ptr<Tray> tray_;
};

} // namespace kelvarin
