#include "ui/MainWindow.h"

#include "core/LogFiles.h"
#include "core/ShippedFiles.h"
#include "core/StationError.h"
#include "station/Lights.h"
#include "ui/AboutDialog.h"
#include "ui/DesktopLinks.h"
#include "ui/DialogLook.h"
#include "ui/GlyphButton.h"
#include "ui/JournalDialog.h"
#include "ui/LightPictures.h"
#include "ui/MessageBoxes.h"
#include "ui/OperatorLog.h"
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
    int upper, lower, arrow; // SpeedButton numbers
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
const ButtonPlace SpeedButtonPlaces[12] = {
    {79, 31, 32, 32},  {79, 60, 32, 32},  {104, 31, 36, 32}, {108, 60, 32, 32},
    {425, 31, 32, 32}, {425, 62, 32, 32}, {455, 31, 32, 32}, {455, 62, 32, 32},
    {8, 31, 65, 65},   {173, 31, 64, 65}, {354, 31, 65, 65}, {501, 31, 65, 65},
};

} // namespace

TMainForm::TMainForm(const QString& appDir, const QString& configPath, QWidget* parent,
                     Station::Options stationOptions)
    : QMainWindow(parent),
      appDir_(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir) {
    station = new Station(*this, configPath.isEmpty() ? settingsFileIn(appDir_) : configPath,
                          stationOptions, this);
    ImageDir = QDir(appDir_).absolutePath() + QLatin1Char('/');
    ManualPath = manualIn(appDir_);
    for (int i = 0; i < PictureCount; ++i)
        ImageNames[std::size_t(i)] = pictureFileName(Picture(i));
    networkPanelTimer_ = new QTimer(this);
    networkPanelTimer_->setSingleShot(true);
    networkPanelTimer_->setInterval(NetworkPanelRefreshMs);

    buildWindow();
    connectWidgets();
    useTray(std::make_unique<SystemTray>());

    guarded(this, [this] { FormCreate(); });

    SetupForm = new TSetupForm(*this, this);
    AboutForm = new TAboutForm(this);
    JournalForm = new JournalDialog(*station, this);
}

TMainForm::~TMainForm() {
    // The station's events call into this window: end them before the widgets go.
    delete station;
}

// ---- window ---------------------------------------------------------------------------

void TMainForm::buildWindow() {
    setWindowTitle(QStringLiteral("Управление светофорами"));
    setFont(tahomaFont(11));

    buildMenu();

    auto* area = new QWidget(this);
    setCentralWidget(area);
    buildLightPanel(area);
    buildDebugArea(area);

    MainStatusBar = new QStatusBar(this);
    MainStatusBar->setSizeGripEnabled(true);
    MainStatusBar->setFixedHeight(19);
    for (int i = 0; i < 2; ++i) {
        statusPanels_[i] = new QLabel(MainStatusBar);
        statusPanels_[i]->setFrameShape(QFrame::Panel);
        statusPanels_[i]->setFrameShadow(QFrame::Sunken);
    }
    // At least as wide as it always was, and wider where the port's name needs it.
    statusPanels_[0]->setMinimumWidth(100);
    statusPanels_[0]->setText(QStringLiteral("Порт закрыт"));
    statusPanels_[1]->setMinimumWidth(50);
    statusPanels_[1]->setText(QStringLiteral("Сеть выключена"));
    MainStatusBar->addWidget(statusPanels_[0]);
    MainStatusBar->addWidget(statusPanels_[1], 1);
    setStatusBar(MainStatusBar);

    // The initial client area shows the lights; the debug area below it appears when the
    // operator enlarges the window.
    area->setMinimumSize(0, 0);
    resize(583, 132 + menuBar()->sizeHint().height() + MainStatusBar->height());
}

void TMainForm::buildMenu() {
    N1 = menuBar()->addMenu(QStringLiteral("Файл"));
    N12 = N1->addAction(QStringLiteral("Выход"));
    N11 = menuBar()->addMenu(QStringLiteral("Управление"));
    N13 = N11->addAction(QStringLiteral("Журнал"));
    N2 = menuBar()->addMenu(QStringLiteral("Настройки"));
    N3 = N2->addAction(QStringLiteral("Параметры"));
    N9 = N2->addAction(QStringLiteral("Подключить"));
    N10 = N2->addAction(QStringLiteral("Отключить"));
    N4 = menuBar()->addMenu(QStringLiteral("?"));
    N5 = N4->addAction(QStringLiteral("Справка"));
    N6 = N4->addAction(QStringLiteral("Онлайн справка"));
    N4->addSeparator();
    N8 = N4->addAction(QStringLiteral("О программе"));
    N10->setEnabled(false);
}

void TMainForm::buildLightPanel(QWidget* area) {
    auto place = [](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(left, top, width, height);
    };
    Button4 = new QPushButton(QStringLiteral("Подключиться"), area);
    place(Button4, 8, 0, 94, 25);
    Button5 = new QPushButton(QStringLiteral("Настройки"), area);
    place(Button5, 108, 0, 117, 25);
    Button3 = new QPushButton(QStringLiteral("Получить вес"), area);
    place(Button3, 231, 0, 169, 25);
    for (QPushButton* hidden : {Button4, Button5, Button3})
        hidden->hide();

    for (int n = 1; n <= 12; ++n) {
        // The upper lamp of light 2 is drawn against its button's right edge.
        const Qt::Alignment alignment =
            n == 3 ? (Qt::AlignRight | Qt::AlignVCenter) : Qt::Alignment(Qt::AlignCenter);
        auto* button = new GlyphButton(area, alignment);
        const ButtonPlace& p = SpeedButtonPlaces[n - 1];
        place(button, p.left, p.top, p.width, p.height);
        SpeedButtons[std::size_t(n - 1)] = button;
    }
    for (const LightView& light : LightViews) {
        const bool left = light.none == NoneLeft;
        SpeedButton(light.upper)->setGlyph(builtinLamp(left ? LampSide::Left : LampSide::Right));
        SpeedButton(light.lower)->setGlyph(builtinLamp(left ? LampSide::Left : LampSide::Right));
        SpeedButton(light.arrow)
            ->setGlyph(builtinArrow(left ? ArrowDirection::Right : ArrowDirection::Left));
    }

    // The weight fills the room between the two middle arrows.
    Label1 = new WeightDisplay(QStringLiteral("0,000"), area);
    const int roomLeft = SpeedButtonPlaces[9].left + SpeedButtonPlaces[9].width;
    const int roomRight = SpeedButtonPlaces[10].left;
    place(Label1, roomLeft + 2, 38, roomRight - roomLeft - 4, 52);

    CheckBox1 = new QCheckBox(QStringLiteral("Опрашивать вес постоянно"), area);
    place(CheckBox1, 231, 112, 169, 17);
}

void TMainForm::buildDebugArea(QWidget* area) {
    Label2 = new QLabel(QStringLiteral("Отладочная информация:"), area);
    Label2->move(8, 184);
    Label2->adjustSize(); // grows with its text, as the font here may be wider
    auto makeMemo = [area](int left, int width) {
        auto* memo = new QPlainTextEdit(area);
        memo->setGeometry(left, 200, width, 127);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return memo;
    };
    Memo1 = new kelvarin::OperatorLog(area);
    Memo1->setGeometry(8, 200, 425, 127);
    Memo2 = makeMemo(440, 418);

    auto makeButton = [area](const char* text, int left, int width) {
        auto* button = new QPushButton(QString::fromUtf8(text), area);
        button->setGeometry(left, 333, width, 25);
        return button;
    };
    Button6 = makeButton("Очистить", 8, 132);
    Button7 = makeButton("Test packet", 146, 154);
    Button8 = makeButton("Save to file", 320, 99);
    Button11 = makeButton("Clear", 440, 89);
    Edit1 = new QLineEdit(area);
    Edit1->setGeometry(662, 333, 115, 21);
    Button10 = makeButton("Send", 783, 75);
}

template <typename Sender, typename Signal, typename F>
void TMainForm::connectGuarded(Sender* sender, Signal signal, F handler) {
    connect(sender, signal, this, [this, handler] { guarded(this, handler); });
}

void TMainForm::connectWidgets() {
    for (int n = 1; n <= 12; ++n)
        connectGuarded(SpeedButton(n), &QAbstractButton::clicked,
                       [this, n] { SpeedButtonClick(n); });
    connectGuarded(Button3, &QAbstractButton::clicked, [this] { Button3Click(); });
    connectGuarded(Button4, &QAbstractButton::clicked, [this] { Button4Click(); });
    connectGuarded(Button5, &QAbstractButton::clicked, [this] { Button5Click(); });
    connectGuarded(Button6, &QAbstractButton::clicked, [this] { Button6Click(); });
    connectGuarded(Button7, &QAbstractButton::clicked, [this] { Button7Click(); });
    connectGuarded(Button8, &QAbstractButton::clicked, [this] { Button8Click(); });
    connectGuarded(Button10, &QAbstractButton::clicked, [this] { Button10Click(); });
    connectGuarded(Button11, &QAbstractButton::clicked, [this] { Button11Click(); });
    connectGuarded(CheckBox1, &QAbstractButton::clicked, [this] { CheckBox1Click(); });
    connectGuarded(N3, &QAction::triggered, [this] { N3Click(); });
    connectGuarded(N5, &QAction::triggered, [this] { N5Click(); });
    connectGuarded(N6, &QAction::triggered, [this] { N6Click(); });
    connectGuarded(N8, &QAction::triggered, [this] { N8Click(); });
    connectGuarded(N9, &QAction::triggered, [this] { N9Click(); });
    connectGuarded(N10, &QAction::triggered, [this] { N10Click(); });
    connectGuarded(N12, &QAction::triggered, [this] { N12Click(); });
    connectGuarded(N13, &QAction::triggered, [this] { N13Click(); });
    connect(networkPanelTimer_, &QTimer::timeout, this,
            [this] { statusPanels_[1]->setText(pendingNetworkPanel_); });
    connect(station, &Station::pollingChanged, CheckBox1, &QCheckBox::setChecked);
    connect(station, &Station::lineStateChanged, this,
            [this](Station::LineState state) { followLineState(state); });
}

// The connect button and the arrows follow the port; the menu items follow reconnecting
// too ("Отключить" also stops the retries).
void TMainForm::followLineState(Station::LineState state) {
    const bool open = state == Station::LineState::Open;
    if (open || shownLineState_ == Station::LineState::Open) {
        Button4->setText(open ? QStringLiteral("Отключиться") : QStringLiteral("Подключиться"));
        for (int n = 9; n <= 12; ++n)
            SpeedButton(n)->setEnabled(open);
    }
    N9->setEnabled(!open);
    N10->setEnabled(state != Station::LineState::Closed);
    shownLineState_ = state;
}

QString TMainForm::statusPanelText(int panel) const {
    if (panel == 1 && networkPanelTimer_->isActive())
        return pendingNetworkPanel_;
    return statusPanels_[panel]->text();
}

// Every connection sets the network panel twice. The panel shows the latest text at most
// every NetworkPanelRefreshMs: under load, redrawing the status bar for each request would
// cost more than answering it, and no eye follows changes that fast.
void TMainForm::showNetworkPanel(const QString& text) {
    pendingNetworkPanel_ = text;
    if (!networkPanelTimer_->isActive())
        networkPanelTimer_->start();
}

// Made when the broker link first has something to say: with MQTT off the status bar holds
// its two panels as it always did.
void TMainForm::showBrokerPanel(const QString& text, const QString& detail) {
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

void TMainForm::logLine(const QString& text, LogLine) {
    Memo1->appendLine(text);
}

// ---- station view --------------------------------------------------------------------

void TMainForm::showLights(const TrafficLightState& state) {
    tray_->setPicture(trayPictureOf(state));
    for (int n = 1; n <= 4; ++n) {
        const LightView& view = LightViews[n - 1];
        const TrafficLight& light = state.light(n);
        if (light.RedOn == 1) {
            loadGlyph(SpeedButton(view.upper), ImageNames[view.red]);
            loadGlyph(SpeedButton(view.arrow), ImageNames[view.redArrow]);
        } else {
            loadGlyph(SpeedButton(view.upper), ImageNames[view.none]);
        }
        if (light.GreenOn == 1) {
            loadGlyph(SpeedButton(view.lower), ImageNames[view.green]);
            loadGlyph(SpeedButton(view.arrow), ImageNames[view.greenArrow]);
        } else {
            loadGlyph(SpeedButton(view.lower), ImageNames[view.none]);
        }
    }
}

void TMainForm::loadGlyph(GlyphButton* button, const QString& fileName) {
    button->setGlyph(loadBitmapFile(ImageDir + fileName));
}

void TMainForm::showWeight(const QString& text) {
    Label1->setWeightText(text);
    tray_->setToolTip(trayToolTipOf(text));
}

void TMainForm::showWeightCurrent(bool current) {
    Label1->setCurrent(current);
}

void TMainForm::showWeightStable(bool stable) {
    Label1->setStable(stable);
}

void TMainForm::beep() {
    QApplication::beep();
}

void TMainForm::showPortPanel(const QString& text) {
    statusPanels_[0]->setText(text);
}

// A third panel, made only for devices other than the classic ones.
void TMainForm::showDevices(const QString& text) {
    if (!devicesPanel_)
        devicesPanel_ = addStatusPanel(QStringLiteral("devicesPanel"));
    devicesPanel_->setText(text);
}

// A sunken panel at the status bar's right end, after those made before it.
QLabel* TMainForm::addStatusPanel(const QString& name) {
    auto* panel = new QLabel(MainStatusBar);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    MainStatusBar->addPermanentWidget(panel);
    return panel;
}

// One replacement of the whole text: set on its own, a list of one empty entry would leave
// an empty document, and the next line would take its place.
void TMainForm::showRequestParameters(const QStringList& lines) {
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

void TMainForm::showMessage(MessageKind kind, const QString& text) {
    if (kind == MessageKind::Information)
        MessageBoxes::information(this, text);
    else
        MessageBoxes::error(this, text);
}

// Standard error as well as the box: a program started by a script or a service manager
// leaves the findings where its output goes.
void TMainForm::showSettingsReport(const QStringList& warnings, const QStringList& errors) {
    for (const QString& w : warnings)
        std::fprintf(stderr, "settings: %s\n", qPrintable(w));
    for (const QString& e : errors)
        std::fprintf(stderr, "settings error: %s\n", qPrintable(e));
    std::fflush(stderr);
    StationView::showSettingsReport(warnings, errors);
}

// ---- handlers -------------------------------------------------------------------------

void TMainForm::FormCreate() {
    station->start();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (station->settings().PromptClose &&
        MessageBoxes::confirm(this,
                              QStringLiteral("Вы уверены, что хотите выйти из приложения?")) !=
            MessageBoxes::Answer::Yes) {
        event->ignore();
        return;
    }
    guarded(this, [this] { FormClose(); });
    event->accept();
}

void TMainForm::FormClose() {
    station->shutdown();
}

void TMainForm::N12Click() {
    close();
}

void TMainForm::N3Click() {
    SetupForm->exec();
}

void TMainForm::N5Click() {
    if (!QFileInfo::exists(ManualPath))
        throw StationError(QStringLiteral("Справка не найдена: ") + ManualPath);
    openLink(QUrl::fromLocalFile(ManualPath));
}

void TMainForm::N6Click() {
    openLink(TAboutForm::SiteTarget);
}

void TMainForm::N8Click() {
    AboutForm->exec();
}

void TMainForm::N13Click() {
    JournalForm->showToday();
}

void TMainForm::SpeedButtonClick(int n) {
    station->pressLightButton(n);
}

void TMainForm::Button4Click() {
    station->toggleConnection();
}

void TMainForm::Button5Click() {
    const std::optional<LineSettings> chosen =
        SetupForm->runPortSetup(this, station->lineSettings(), systemSerialPortNames());
    if (chosen)
        station->applyLineSettings(*chosen);
}

void TMainForm::N9Click() {
    station->connectLine();
}

void TMainForm::N10Click() {
    station->disconnectLine();
}

void TMainForm::Button3Click() {
    station->queryWeight();
}

void TMainForm::CheckBox1Click() {
    station->setPolling(CheckBox1->isChecked());
}

void TMainForm::Button6Click() {
    Memo1->clear();
}

void TMainForm::Button7Click() {
    station->sendTestPacket();
}

void TMainForm::Button8Click() {
    saveProtocol(Memo1->text());
}

void TMainForm::Button10Click() {
    station->sendText(Edit1->text());
}

void TMainForm::Button11Click() {
    Memo2->clear();
}

// The autostart entry first: when it cannot be made, nothing is saved and the box says so.
void TMainForm::saveConfig(const SavedValues& values) {
    if (values.AutoStart && StartEntry)
        StartEntry->set(*values.AutoStart);
    station->saveConfig(values);
}

// ---- tray -----------------------------------------------------------------------------

void TMainForm::useTray(std::unique_ptr<Tray> tray) {
    tray_ = std::move(tray);
    tray_->onShow = [this] { guarded(this, [this] { showFromTray(); }); };
    tray_->onExit = [this] { guarded(this, [this] { exitFromTray(); }); };
    tray_->setPicture(trayPictureOf(station->lights().state()));
    tray_->setToolTip(trayToolTipOf(Label1->text()));
}

// Minimised with "Сворачивать в системный трей" on and a tray to go to: the window leaves
// the task bar for the tray icon. Without a tray it stays minimised as usual.
void TMainForm::changeEvent(QEvent* event) {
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

void TMainForm::hideToTray() {
    tray_->show();
    hide();
}

void TMainForm::showFromTray() {
    tray_->hide();
    showNormal();
    raise();
    activateWindow();
}

// "Выход" in the tray's menu ends the program as the menu's "Выход" does, asking first when
// the settings say so; the window comes back for that, and stays when the answer is no.
void TMainForm::exitFromTray() {
    showFromTray();
    N12Click();
}

QStringList TMainForm::serialPortNames() const {
    return systemSerialPortNames();
}

} // namespace kelvarin
