#pragma once

#include "core/Settings.h"
#include "core/TrafficLights.h"
#include "io/ComPort.h"
#include "io/HttpServer.h"
#include "ui/SetupUnit.h"

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>

class QAction;
class QApplication;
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
class IniFile;
class TAboutForm;

// The main window: the light panel, the weight display, the operator log and the debug
// tools. Its handlers are short and call into the core; every handler that a widget, the
// serial port or a timer runs goes through the top-level error guard.
class TMainForm : public QMainWindow, private SetupFormHost {
    Q_OBJECT
public:
    // `appDir` is the folder of "config.ini" and the light pictures; empty means the
    // executable's folder. Start-up (FormCreate) runs inside the constructor.
    explicit TMainForm(const QString& appDir = QString(), QWidget* parent = nullptr);
    ~TMainForm() override;

    // Program-wide values.
    QString ConfigFileName;
    std::unique_ptr<IniFile> ConfigFile;
    QString ImageDir;
    std::array<QString, 10> ImageNames; // the light pictures, set at start-up
    kelvarin::Settings Settings;
    kelvarin::TrafficLightState TrafficLightState;
    double CurrentWeight = 0;

    // Components.
    ComPort* ComPort1;
    HttpServer* HTTPServer;
    QTimer* TimerWeight;
    QTimer* ReconnectTimer;

    QStatusBar* MainStatusBar;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    std::array<GlyphButton*, 12> SpeedButtons{}; // SpeedButton1 .. SpeedButton12
    GlyphButton* SpeedButton(int n) const { return SpeedButtons[std::size_t(n - 1)]; }
    QLabel* Label1;
    QCheckBox* CheckBox1;
    QLabel* Label2;
    QPlainTextEdit* Memo1;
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

    TSetupForm* SetupForm = nullptr;
    TAboutForm* AboutForm = nullptr;

    QString statusPanelText(int panel) const;

    // The operator log, through which every part reports.
    void OperatorLog(const QString& text);
    void OutPacketHex(const QByteArray& myPacket);

    // Start-up and shutdown.
    void FormCreate();
    void InitConfig(const QString& baseName);
    bool LoadConfig();
    void FormClose();

    // Lights.
    void SetStateTrafficLight();
    bool SendPacket(const QByteArray& packet);
    void SpeedButtonClick(int n); // SpeedButton1Click .. SpeedButton12Click

    // Serial line.
    void Button4Click();
    void Button5Click();
    void GetPointPosition();
    void ComPort1AfterOpen();
    void ComPort1AfterClose();
    void ComPort1RxChar(int Count);

    // Weighing.
    void Button3Click();
    void TimerWeightTimer();
    void CheckBox1Click();
    void DecodeWeightReply(const QByteArray& block);
    double GetWeight() const { return CurrentWeight; }

    // Debug tools.
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button10Click();
    void Button11Click();

    // HTTP.
    void HTTPServerConnect();
    void HTTPServerCommandGet(const HttpRequestInfo& request, HttpAnswer& answer);
    void HTTPServerDisconnect();

    // Menu.
    void N3Click();
    void N8Click();
    void N9Click();
    void N10Click();
    void N12Click();

    // The operator log keeps at least this many of the newest lines (unless they hold more
    // than OperatorLogChars characters), and drops the oldest in batches.
    static constexpr int OperatorLogLines = 100000;
    static constexpr int OperatorLogTrimLines = 10000;
    static constexpr int OperatorLogChars = 16 * 1000 * 1000;
    int OperatorLogCharBudget = OperatorLogChars; // tests use a smaller one

    // How often a lost line is tried again while AutoOpen is on.
    static constexpr int ReconnectIntervalMs = 3000;
    // How often the network panel follows the HTTP connections.
    static constexpr int NetworkPanelRefreshMs = 100;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // SetupFormHost
    const kelvarin::Settings& settings() const override { return Settings; }
    void setWeightNum(qint32 n) override { Settings.WeightNum = n; }
    void saveConfig(const SavedValues& values) override;
    LineSettings lineSettings() const override;
    void applyLineSettings(const LineSettings& settings) override;
    QStringList serialPortNames() const override;

    void buildWindow();
    void buildMenu();
    void buildLightPanel(QWidget* area);
    void buildDebugArea(QWidget* area);
    void connectComponents();
    void loadGlyph(GlyphButton* button, const QString& fileName);
    void setNetworkPanel(const QString& text);
    void updatePortActions();
    void autoOpenAtStart();
    void lineLost(const QString& errorText);
    void startReconnecting();
    void stopReconnecting();
    void tryReconnect();
    template <typename Sender, typename Signal, typename F>
    void connectGuarded(Sender* sender, Signal signal, F handler);

    QString appDir_;
    QLabel* statusPanels_[2] = {nullptr, nullptr};
    QTimer* networkPanelTimer_ = nullptr;
    QString pendingNetworkPanel_;
    bool closing_ = false;
};

// Creates the windows and runs the message loop until the main window has closed.
int runStation(QApplication& app);

} // namespace kelvarin
