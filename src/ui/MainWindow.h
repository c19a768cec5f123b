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
struct RegisteredWeighing;
class OperatorLog;
class AboutDialog;
class Tray;
class WeightDisplay;

// The main window: the light panel, the weight display, the operator log and the debug
// tools. It builds the widgets, shows what its station tells it, and forwards every
// handler to the station behind the top-level error guard.
class MainWindow : public QMainWindow, public StationView, private SettingsDialogHost {
    Q_OBJECT
public:
    // `appDir` is the folder of the light pictures and, unless `configPath` names another
    // file, of "config.ini"; empty means the executable's folder. Start-up (onCreate) runs
    // inside the constructor.
    explicit MainWindow(const QString& appDir = QString(), const QString& configPath = QString(),
                        QWidget* parent = nullptr, Station::Options stationOptions = {});
    ~MainWindow() override;

    Station* station;

    QString pictureDir;
    std::array<QString, 10> pictureNames; // the light pictures

    QStatusBar* windowStatusBar;
    QPushButton* getWeightButton;
    QPushButton* connectButton;
    QPushButton* portSetupButton;
    std::array<GlyphButton*, 12> lightButtons{}; // lamps 1-8, then the arrows 9-12
    GlyphButton* lightButton(int n) const { return lightButtons[std::size_t(n - 1)]; }
    WeightDisplay* weightDisplay;
    QCheckBox* pollWeightBox;
    QLabel* debugCaption;
    kelvarin::OperatorLog* operatorLog;
    QPlainTextEdit* notesBox;
    QPushButton* clearLogButton;
    QPushButton* testPacketButton;
    QPushButton* saveLogButton;
    QPushButton* sendTextButton;
    QPushButton* clearNotesButton;
    QLineEdit* sendTextEdit;

    QMenu* fileMenu;
    QMenu* controlMenu;
    QMenu* settingsMenu;
    QMenu* helpMenu;
    QAction* settingsAction;
    QAction* manualAction;
    QAction* onlineHelpAction;
    QAction* aboutAction;
    QAction* connectAction;
    QAction* disconnectAction;
    QAction* exitAction;
    QAction* journalAction; // "Журнал"

    SettingsDialog* settingsDialog = nullptr;
    AboutDialog* aboutDialog = nullptr;
    JournalDialog* journalDialog = nullptr;

    // The operator's manual that "Справка" opens; by default beside the pictures.
    QString manualPath;
    // "Загружать при старте системы": the entry starts this executable unless told otherwise.
    // The system's start entry; none: the program never starts with the system.
    SystemStart* systemStart = nullptr;
    // The tray icon the window hides to; the desktop's own unless a test puts a fake here.
    void useTray(std::unique_ptr<Tray> tray);
    Tray& tray() const { return *tray_; }

    QString statusPanelText(int panel) const;

    // The window's handlers, each forwarded to the station.
    void onCreate();
    void onClose();
    void onLightClicked(int n); // n as in lightButton(n)
    void onGetWeightClicked();
    void onConnectClicked();
    void onPortSetupClicked();
    void onClearLogClicked();
    void onTestPacketClicked();
    void onSaveLogClicked();
    void onSendTextClicked();
    void onClearNotesClicked();
    void onPollWeightClicked();
    void onSettingsChosen();
    void onManualChosen();
    void onOnlineHelpChosen();
    void onAboutChosen();
    void onConnectChosen();
    void onDisconnectChosen();
    void onExitChosen();
    void onJournalChosen();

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

    // SettingsDialogHost
    const kelvarin::Settings& settings() const override { return station->settings(); }
    void setWeightNum(qint32 n) override { station->setWeightNum(n); }
    void saveConfig(const SavedValues& values) override;
    LineSettings lineSettings() const override { return station->lineSettings(); }
    void applyLineSettings(const LineSettings& s) override { station->applyLineSettings(s); }
    QStringList serialPortNames() const override;
    bool startsWithSystem() const override { return systemStart && systemStart->exists(); }

    void buildWindow();
    void buildMenu();
    void buildLightPanel(QWidget* area);
    void buildDebugArea(QWidget* area);
    void connectWidgets();
    void followLineState(Station::LineState state);
    void loadGlyph(GlyphButton* button, const QString& fileName);
    void hideToTray();
    void showFromTray();
    void showLastWeighing(const RegisteredWeighing& w);
    void showPlatform();
    void exitFromTray();
    template <typename Sender, typename Signal, typename F>
    void connectGuarded(Sender* sender, Signal signal, F handler);

    QString appDir_;
    QLabel* statusPanels_[2] = {nullptr, nullptr};
    QLabel* devicesPanel_ = nullptr;  // only while the devices are not the classic ones
    QLabel* brokerPanel_ = nullptr;   // made once MQTT is on
    QLabel* weighingPanel_ = nullptr; // made at the first weighing registered
    QLabel* platformPanel_ = nullptr; // made only with position sensors ([Inputs])
    QTimer* networkPanelTimer_ = nullptr;
    QString pendingNetworkPanel_;
    Station::LineState shownLineState_ = Station::LineState::Closed;
    std::unique_ptr<Tray> tray_;
};

} // namespace kelvarin
