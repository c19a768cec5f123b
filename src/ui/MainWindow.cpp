#include "ui/MainWindow.h"

#include "core/LogFiles.h"
#include "core/ShippedFiles.h"
#include "core/StationError.h"
#include "station/Lights.h"
#include "station/StationStatus.h"
#include "station/WeighingRegistrar.h"
#include "ui/AboutDialog.h"
#include "ui/DesktopLinks.h"
#include "ui/DialogLook.h"
#include "ui/GlyphButton.h"
#include "ui/JournalDialog.h"
#include "ui/LightPictures.h"
#include "ui/MessageBoxes.h"
#include "ui/OperatorLog.h"
#include "ui/PlatformPanel.h"
#include "ui/Tray.h"
#include "ui/WeightDisplay.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <cstdio>

namespace kelvarin {

namespace {

// Which buttons and pictures show each light. Lights 1 and 3 stand on the left of their
// pair, lights 2 and 4 on the right.
struct LightView {
    int upper, lower, arrow; // lightButton numbers
    Picture none, red, green, redArrow, greenArrow;
};
const LightView LightViews[4] = {
    {1, 2, 9, NoneLeft, RedLeft, GreenLeft, ArrowRightRed, ArrowRightGreen},
    {3, 4, 10, NoneRight, RedRight, GreenRight, ArrowLeftRed, ArrowLeftGreen},
    {5, 6, 11, NoneLeft, RedLeft, GreenLeft, ArrowRightRed, ArrowRightGreen},
    {7, 8, 12, NoneRight, RedRight, GreenRight, ArrowLeftRed, ArrowLeftGreen},
};

struct ButtonPlace {
    int left, top, width, height;
};
const ButtonPlace lightButtonPlaces[12] = {
    {79, 31, 32, 32},  {79, 60, 32, 32},  {104, 31, 36, 32}, {108, 60, 32, 32},
    {425, 31, 32, 32}, {425, 62, 32, 32}, {455, 31, 32, 32}, {455, 62, 32, 32},
    {8, 31, 65, 65},   {173, 31, 64, 65}, {354, 31, 65, 65}, {501, 31, 65, 65},
};

} // namespace

MainWindow::MainWindow(const QString& appDir, const QString& configPath, QWidget* parent,
                       Station::Options stationOptions)
    : QMainWindow(parent),
      appDir_(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir) {
    station = new Station(*this, configPath.isEmpty() ? settingsFileIn(appDir_) : configPath,
                          stationOptions, this);
    pictureDir = QDir(appDir_).absolutePath() + QLatin1Char('/');
    manualPath = manualIn(appDir_);
    for (int i = 0; i < PictureCount; ++i)
        pictureNames[std::size_t(i)] = pictureFileName(Picture(i));
    networkPanelTimer_ = new QTimer(this);
    networkPanelTimer_->setSingleShot(true);
    networkPanelTimer_->setInterval(NetworkPanelRefreshMs);

    buildWindow();
    connectWidgets();
    useTray(std::make_unique<SystemTray>());

    guarded(this, [this] { onCreate(); });

    settingsDialog = new SettingsDialog(*this, this);
    aboutDialog = new AboutDialog(this);
    journalDialog = new JournalDialog(*station, this);
}

MainWindow::~MainWindow() {
    // The station's events call into this window: end them before the widgets go.
    delete station;
}

// ---- window ---------------------------------------------------------------------------

void MainWindow::buildWindow() {
    setWindowTitle(QStringLiteral("Управление светофорами"));
    setFont(tahomaFont(11));

    buildMenu();

    auto* area = new QWidget(this);
    setCentralWidget(area);
    buildLightPanel(area);
    buildDebugArea(area);

    windowStatusBar = new QStatusBar(this);
    windowStatusBar->setSizeGripEnabled(true);
    windowStatusBar->setFixedHeight(19);
    for (int i = 0; i < 2; ++i) {
        statusPanels_[i] = new QLabel(windowStatusBar);
        statusPanels_[i]->setFrameShape(QFrame::Panel);
        statusPanels_[i]->setFrameShadow(QFrame::Sunken);
    }
    // At least as wide as it always was, and wider where the port's name needs it.
    statusPanels_[0]->setMinimumWidth(100);
    statusPanels_[0]->setText(QStringLiteral("Порт закрыт"));
    statusPanels_[1]->setMinimumWidth(50);
    statusPanels_[1]->setText(QStringLiteral("Сеть выключена"));
    windowStatusBar->addWidget(statusPanels_[0]);
    windowStatusBar->addWidget(statusPanels_[1], 1);
    setStatusBar(windowStatusBar);

    // The initial client area shows the lights; the debug area below it appears when the
    // operator enlarges the window.
    area->setMinimumSize(0, 0);
    resize(583, 132 + menuBar()->sizeHint().height() + windowStatusBar->height());
}

void MainWindow::buildMenu() {
    fileMenu = menuBar()->addMenu(QStringLiteral("Файл"));
    exitAction = fileMenu->addAction(QStringLiteral("Выход"));
    controlMenu = menuBar()->addMenu(QStringLiteral("Управление"));
    journalAction = controlMenu->addAction(QStringLiteral("Журнал"));
    settingsMenu = menuBar()->addMenu(QStringLiteral("Настройки"));
    settingsAction = settingsMenu->addAction(QStringLiteral("Параметры"));
    connectAction = settingsMenu->addAction(QStringLiteral("Подключить"));
    disconnectAction = settingsMenu->addAction(QStringLiteral("Отключить"));
    helpMenu = menuBar()->addMenu(QStringLiteral("?"));
    manualAction = helpMenu->addAction(QStringLiteral("Справка"));
    onlineHelpAction = helpMenu->addAction(QStringLiteral("Онлайн справка"));
    helpMenu->addSeparator();
    aboutAction = helpMenu->addAction(QStringLiteral("О программе"));
    disconnectAction->setEnabled(false);
}

void MainWindow::buildLightPanel(QWidget* area) {
    auto place = [](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(left, top, width, height);
    };
    connectButton = new QPushButton(QStringLiteral("Подключиться"), area);
    place(connectButton, 8, 0, 94, 25);
    portSetupButton = new QPushButton(QStringLiteral("Настройки"), area);
    place(portSetupButton, 108, 0, 117, 25);
    getWeightButton = new QPushButton(QStringLiteral("Получить вес"), area);
    place(getWeightButton, 231, 0, 169, 25);
    for (QPushButton* hidden : {connectButton, portSetupButton, getWeightButton})
        hidden->hide();

    for (int n = 1; n <= 12; ++n) {
        // The upper lamp of light 2 is drawn against its button's right edge.
        const Qt::Alignment alignment =
            n == 3 ? (Qt::AlignRight | Qt::AlignVCenter) : Qt::Alignment(Qt::AlignCenter);
        auto* button = new GlyphButton(area, alignment);
        const ButtonPlace& p = lightButtonPlaces[n - 1];
        place(button, p.left, p.top, p.width, p.height);
        lightButtons[std::size_t(n - 1)] = button;
    }
    for (const LightView& light : LightViews) {
        const bool left = light.none == NoneLeft;
        lightButton(light.upper)->setGlyph(builtinLamp(left ? LampSide::Left : LampSide::Right));
        lightButton(light.lower)->setGlyph(builtinLamp(left ? LampSide::Left : LampSide::Right));
        lightButton(light.arrow)
            ->setGlyph(builtinArrow(left ? ArrowDirection::Right : ArrowDirection::Left));
    }

    // The weight fills the room between the two middle arrows.
    weightDisplay = new WeightDisplay(QStringLiteral("0,000"), area);
    const int roomLeft = lightButtonPlaces[9].left + lightButtonPlaces[9].width;
    const int roomRight = lightButtonPlaces[10].left;
    place(weightDisplay, roomLeft + 2, 38, roomRight - roomLeft - 4, 52);

    pollWeightBox = new QCheckBox(QStringLiteral("Опрашивать вес постоянно"), area);
    place(pollWeightBox, 231, 112, 169, 17);
}

void MainWindow::buildDebugArea(QWidget* area) {
    debugCaption = new QLabel(QStringLiteral("Отладочная информация:"), area);
    debugCaption->move(8, 184);
    debugCaption->adjustSize(); // grows with its text, as the font here may be wider
    auto makeMemo = [area](int left, int width) {
        auto* memo = new QPlainTextEdit(area);
        memo->setGeometry(left, 200, width, 127);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return memo;
    };
    operatorLog = new kelvarin::OperatorLog(area);
    operatorLog->setGeometry(8, 200, 425, 127);
    notesBox = makeMemo(440, 418);

    auto makeButton = [area](const char* text, int left, int width) {
        auto* button = new QPushButton(QString::fromUtf8(text), area);
        button->setGeometry(left, 333, width, 25);
        return button;
    };
    clearLogButton = makeButton("Очистить", 8, 132);
    testPacketButton = makeButton("Test packet", 146, 154);
    saveLogButton = makeButton("Save to file", 320, 99);
    clearNotesButton = makeButton("Clear", 440, 89);
    sendTextEdit = new QLineEdit(area);
    sendTextEdit->setGeometry(662, 333, 115, 21);
    sendTextButton = makeButton("Send", 783, 75);
}

template <typename Sender, typename Signal, typename F>
void MainWindow::connectGuarded(Sender* sender, Signal signal, F handler) {
    connect(sender, signal, this, [this, handler] { guarded(this, handler); });
}

void MainWindow::connectWidgets() {
    for (int n = 1; n <= 12; ++n)
        connectGuarded(lightButton(n), &QAbstractButton::clicked, [this, n] { onLightClicked(n); });
    connectGuarded(getWeightButton, &QAbstractButton::clicked, [this] { onGetWeightClicked(); });
    connectGuarded(connectButton, &QAbstractButton::clicked, [this] { onConnectClicked(); });
    connectGuarded(portSetupButton, &QAbstractButton::clicked, [this] { onPortSetupClicked(); });
    connectGuarded(clearLogButton, &QAbstractButton::clicked, [this] { onClearLogClicked(); });
    connectGuarded(testPacketButton, &QAbstractButton::clicked, [this] { onTestPacketClicked(); });
    connectGuarded(saveLogButton, &QAbstractButton::clicked, [this] { onSaveLogClicked(); });
    connectGuarded(sendTextButton, &QAbstractButton::clicked, [this] { onSendTextClicked(); });
    connectGuarded(clearNotesButton, &QAbstractButton::clicked, [this] { onClearNotesClicked(); });
    connectGuarded(pollWeightBox, &QAbstractButton::clicked, [this] { onPollWeightClicked(); });
    connectGuarded(settingsAction, &QAction::triggered, [this] { onSettingsChosen(); });
    connectGuarded(manualAction, &QAction::triggered, [this] { onManualChosen(); });
    connectGuarded(onlineHelpAction, &QAction::triggered, [this] { onOnlineHelpChosen(); });
    connectGuarded(aboutAction, &QAction::triggered, [this] { onAboutChosen(); });
    connectGuarded(connectAction, &QAction::triggered, [this] { onConnectChosen(); });
    connectGuarded(disconnectAction, &QAction::triggered, [this] { onDisconnectChosen(); });
    connectGuarded(exitAction, &QAction::triggered, [this] { onExitChosen(); });
    connectGuarded(journalAction, &QAction::triggered, [this] { onJournalChosen(); });
    connect(networkPanelTimer_, &QTimer::timeout, this,
            [this] { statusPanels_[1]->setText(pendingNetworkPanel_); });
    connect(station, &Station::pollingChanged, pollWeightBox, &QCheckBox::setChecked);
    connect(station, &Station::lineStateChanged, this,
            [this](Station::LineState state) { followLineState(state); });
    connect(&station->weighings(), &WeighingRegistrar::registered, this,
            [this](const RegisteredWeighing& w) { showLastWeighing(w); });
    connect(&station->status(), &StationStatus::published, this, [this] { showPlatform(); });
}

// A panel of its own, made only when the station has position sensors: the beams and the
// position as its latest snapshot tells them, and why the sensors are lost.
void MainWindow::showPlatform() {
    const std::shared_ptr<const StationSnapshot> s = station->status().snapshot();
    if (!s || !s->inputsPresent)
        return;
    const QString text = platformPanelText(*s, StationSnapshot::Clock::now());
    if (!platformPanel_)
        platformPanel_ = addStatusPanel(QStringLiteral("platformPanel"));
    if (platformPanel_->text() != text)
        platformPanel_->setText(text);
    platformPanel_->setToolTip(s->inputsProblem);
}

// A panel of its own, made at the first weighing registered: its id and its weight.
void MainWindow::showLastWeighing(const RegisteredWeighing& w) {
    if (!weighingPanel_)
        weighingPanel_ = addStatusPanel(QStringLiteral("weighingPanel"));
    weighingPanel_->setText(QStringLiteral("Взвешивание № %1: %2 %3")
                                .arg(w.id)
                                .arg(QString(w.text).replace(u'.', u','), w.unit));
}

// The connect button and the arrows follow the port; the menu items follow reconnecting
// too ("Отключить" also stops the retries).
void MainWindow::followLineState(Station::LineState state) {
    const bool open = state == Station::LineState::Open;
    if (open || shownLineState_ == Station::LineState::Open) {
        connectButton->setText(open ? QStringLiteral("Отключиться")
                                    : QStringLiteral("Подключиться"));
        for (int n = 9; n <= 12; ++n)
            lightButton(n)->setEnabled(open);
    }
    connectAction->setEnabled(!open);
    disconnectAction->setEnabled(state != Station::LineState::Closed);
    shownLineState_ = state;
}

QString MainWindow::statusPanelText(int panel) const {
    if (panel == 1 && networkPanelTimer_->isActive())
        return pendingNetworkPanel_;
    return statusPanels_[panel]->text();
}

// Every connection sets the network panel twice. The panel shows the latest text at most
// every NetworkPanelRefreshMs: under load, redrawing the status bar for each request would
// cost more than answering it, and no eye follows changes that fast.
void MainWindow::showNetworkPanel(const QString& text) {
    pendingNetworkPanel_ = text;
    if (!networkPanelTimer_->isActive())
        networkPanelTimer_->start();
}

// Made when the broker link first has something to say: with MQTT off the status bar holds
// its two panels as it always did.
void MainWindow::showBrokerPanel(const QString& text, const QString& detail) {
    if (!brokerPanel_) {
        if (text.isEmpty())
            return;
        brokerPanel_ = addStatusPanel(QStringLiteral("brokerPanel"));
    }
    brokerPanel_->setText(text);
    brokerPanel_->setToolTip(detail);
    brokerPanel_->setVisible(!text.isEmpty());
}

// ---- operator log ---------------------------------------------------------------------

void MainWindow::logLine(const QString& text, LogLine) {
    operatorLog->appendLine(text);
}

// ---- station view --------------------------------------------------------------------

void MainWindow::showLights(const TrafficLightState& state) {
    tray_->setPicture(trayPictureOf(state));
    for (int n = 1; n <= 4; ++n) {
        const LightView& view = LightViews[n - 1];
        const TrafficLight& light = state.light(n);
        if (light.RedOn == 1) {
            loadGlyph(lightButton(view.upper), pictureNames[view.red]);
            loadGlyph(lightButton(view.arrow), pictureNames[view.redArrow]);
        } else {
            loadGlyph(lightButton(view.upper), pictureNames[view.none]);
        }
        if (light.GreenOn == 1) {
            loadGlyph(lightButton(view.lower), pictureNames[view.green]);
            loadGlyph(lightButton(view.arrow), pictureNames[view.greenArrow]);
        } else {
            loadGlyph(lightButton(view.lower), pictureNames[view.none]);
        }
    }
}

void MainWindow::loadGlyph(GlyphButton* button, const QString& fileName) {
    button->setGlyph(loadBitmapFile(pictureDir + fileName));
}

void MainWindow::showWeight(const QString& text) {
    weightDisplay->setWeightText(text);
    tray_->setToolTip(trayToolTipOf(text));
}

void MainWindow::showWeightCurrent(bool current) {
    weightDisplay->setCurrent(current);
}

void MainWindow::showWeightStable(bool stable) {
    weightDisplay->setStable(stable);
}

void MainWindow::beep() {
    QApplication::beep();
}

void MainWindow::showPortPanel(const QString& text) {
    statusPanels_[0]->setText(text);
}

// A third panel, made only for devices other than the classic ones.
void MainWindow::showDevices(const QString& text) {
    if (!devicesPanel_)
        devicesPanel_ = addStatusPanel(QStringLiteral("devicesPanel"));
    devicesPanel_->setText(text);
}

// A sunken panel at the status bar's right end, after those made before it.
QLabel* MainWindow::addStatusPanel(const QString& name) {
    auto* panel = new QLabel(windowStatusBar);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    windowStatusBar->addPermanentWidget(panel);
    return panel;
}

// One replacement of the whole text: set on its own, a list of one empty entry would leave
// an empty document, and the next line would take its place.
void MainWindow::showRequestParameters(const QStringList& lines) {
    operatorLog->setPlainText(lines.join(QLatin1Char('\n')));
}

void MainWindow::showMessage(MessageKind kind, const QString& text) {
    if (kind == MessageKind::Information)
        MessageBoxes::information(this, text);
    else
        MessageBoxes::error(this, text);
}

// Standard error as well as the box: a program started by a script or a service manager
// leaves the findings where its output goes.
void MainWindow::showSettingsReport(const QStringList& warnings, const QStringList& errors) {
    for (const QString& w : warnings)
        std::fprintf(stderr, "settings: %s\n", qPrintable(w));
    for (const QString& e : errors)
        std::fprintf(stderr, "settings error: %s\n", qPrintable(e));
    std::fflush(stderr);
    StationView::showSettingsReport(warnings, errors);
}

// ---- handlers -------------------------------------------------------------------------

void MainWindow::onCreate() {
    station->start();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (station->settings().PromptClose &&
        MessageBoxes::confirm(this,
                              QStringLiteral("Вы уверены, что хотите выйти из приложения?")) !=
            MessageBoxes::Answer::Yes) {
        event->ignore();
        return;
    }
    guarded(this, [this] { onClose(); });
    event->accept();
}

void MainWindow::onClose() {
    station->shutdown();
}

void MainWindow::onExitChosen() {
    close();
}

void MainWindow::onSettingsChosen() {
    settingsDialog->exec();
}

void MainWindow::onManualChosen() {
    if (!QFileInfo::exists(manualPath))
        throw StationError(QStringLiteral("Справка не найдена: ") + manualPath);
    openLink(QUrl::fromLocalFile(manualPath));
}

void MainWindow::onOnlineHelpChosen() {
    openLink(AboutDialog::SiteTarget);
}

void MainWindow::onAboutChosen() {
    aboutDialog->exec();
}

void MainWindow::onJournalChosen() {
    journalDialog->showToday();
}

void MainWindow::onLightClicked(int n) {
    station->pressLightButton(n);
}

void MainWindow::onConnectClicked() {
    station->toggleConnection();
}

void MainWindow::onPortSetupClicked() {
    const std::optional<LineSettings> chosen =
        settingsDialog->runPortSetup(this, station->lineSettings(), systemSerialPortNames());
    if (chosen)
        station->applyLineSettings(*chosen);
}

void MainWindow::onConnectChosen() {
    station->connectLine();
}

void MainWindow::onDisconnectChosen() {
    station->disconnectLine();
}

void MainWindow::onGetWeightClicked() {
    station->queryWeight();
}

void MainWindow::onPollWeightClicked() {
    station->setPolling(pollWeightBox->isChecked());
}

void MainWindow::onClearLogClicked() {
    operatorLog->clear();
}

void MainWindow::onTestPacketClicked() {
    station->sendTestPacket();
}

void MainWindow::onSaveLogClicked() {
    saveProtocol(operatorLog->text());
}

void MainWindow::onSendTextClicked() {
    station->sendText(sendTextEdit->text());
}

void MainWindow::onClearNotesClicked() {
    notesBox->clear();
}

// The autostart entry first: when it cannot be made, nothing is saved and the box says so.
void MainWindow::saveConfig(const SavedValues& values) {
    if (values.AutoStart && systemStart)
        systemStart->set(*values.AutoStart);
    station->saveConfig(values);
}

// ---- tray -----------------------------------------------------------------------------

void MainWindow::useTray(std::unique_ptr<Tray> tray) {
    tray_ = std::move(tray);
    tray_->onShow = [this] { guarded(this, [this] { showFromTray(); }); };
    tray_->onExit = [this] { guarded(this, [this] { exitFromTray(); }); };
    tray_->setPicture(trayPictureOf(station->lights().state()));
    tray_->setToolTip(trayToolTipOf(weightDisplay->text()));
}

// Minimised with "Сворачивать в системный трей" on and a tray to go to: the window leaves
// the task bar for the tray icon. Without a tray it stays minimised as usual.
void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && station->settings().Tray &&
        tray_->available())
        // Hidden after the state change has been dealt with: hiding inside it leaves some
        // window managers with a stale minimised entry.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hideToTray();
        });
}

void MainWindow::hideToTray() {
    tray_->show();
    hide();
}

void MainWindow::showFromTray() {
    tray_->hide();
    showNormal();
    raise();
    activateWindow();
}

// "Выход" in the tray's menu ends the program as the menu's "Выход" does, asking first when
// the settings say so; the window comes back for that, and stays when the answer is no.
void MainWindow::exitFromTray() {
    showFromTray();
    onExitChosen();
}

QStringList MainWindow::serialPortNames() const {
    return systemSerialPortNames();
}

} // namespace kelvarin
