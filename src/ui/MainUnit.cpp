#include "ui/MainUnit.h"

#include "core/HttpKeys.h"
#include "core/IniFile.h"
#include "core/LogFiles.h"
#include "core/QuitSignals.h"
#include "core/StationError.h"
#include "core/WeightText.h"
#include "protocol/Packet.h"
#include "protocol/WeightReply.h"
#include "ui/DialogLook.h"
#include "ui/GlyphButton.h"
#include "ui/LightPictures.h"
#include "ui/MessageBoxes.h"
#include "ui/uAboutForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include <cstdio>

namespace kelvarin {

namespace {

enum Picture {
    NoneLeft,
    NoneRight,
    RedLeft,
    RedRight,
    GreenLeft,
    GreenRight,
    ArrowRightRed,
    ArrowRightGreen,
    ArrowLeftRed,
    ArrowLeftGreen
};

const char* const PictureFiles[] = {
    "none-left-light_32.bmp",  "none-right-light_32.bmp",  "red-left-light_32.bmp",
    "red-right-light_32.bmp",  "green-left-light_32.bmp",  "green-right-light_32.bmp",
    "to-right-arrow-red.bmp",  "to-right-arrow-green.bmp", "to-left-arrow-red.bmp",
    "to-left-arrow-green.bmp",
};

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

const QString NotConnectedText = QStringLiteral("Порт не подключен!");

// The text of a log as lines each ended by CR LF. Every block is a line, an empty last one
// too (an empty line appended by OperatorLog); only an empty document has no lines.
QString logText(const QPlainTextEdit* memo) {
    QString text;
    const QTextDocument* doc = memo->document();
    if (doc->isEmpty())
        return text;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        text += block.text();
        text += QStringLiteral("\r\n");
    }
    return text;
}

} // namespace

TMainForm::TMainForm(const QString& appDir, QWidget* parent)
    : QMainWindow(parent),
      appDir_(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir) {
    ComPort1 = new ComPort(this);
    HTTPServer = new HttpServer(this);
    HTTPServer->setPort(17000);
    TimerWeight = new QTimer(this);
    TimerWeight->setInterval(350);
    ReconnectTimer = new QTimer(this);
    ReconnectTimer->setInterval(ReconnectIntervalMs);
    networkPanelTimer_ = new QTimer(this);
    networkPanelTimer_->setSingleShot(true);
    networkPanelTimer_->setInterval(NetworkPanelRefreshMs);

    buildWindow();
    connectComponents();

    guarded(this, [this] { FormCreate(); });

    SetupForm = new TSetupForm(*this, this);
    AboutForm = new TAboutForm(this);
}

TMainForm::~TMainForm() {
    // The port's and the server's events call into this window: silence them before the
    // widgets go.
    ComPort1->disconnect(this);
    HTTPServer->stop();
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
    statusPanels_[0]->setFixedWidth(100);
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

    Label1 = new QLabel(QStringLiteral("0,000"), area);
    place(Label1, 243, 38, 105, 52);
    Label1->setFont(tahomaFont(43));
    Label1->setAlignment(Qt::AlignCenter);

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
    Memo1 = makeMemo(8, 425);
    // An undo history of a log that grows for weeks would keep every line ever written.
    Memo1->setUndoRedoEnabled(false);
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

void TMainForm::connectComponents() {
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
    connectGuarded(N8, &QAction::triggered, [this] { N8Click(); });
    connectGuarded(N9, &QAction::triggered, [this] { N9Click(); });
    connectGuarded(N10, &QAction::triggered, [this] { N10Click(); });
    connectGuarded(N12, &QAction::triggered, [this] { N12Click(); });
    connectGuarded(TimerWeight, &QTimer::timeout, [this] { TimerWeightTimer(); });
    connectGuarded(ReconnectTimer, &QTimer::timeout, [this] { tryReconnect(); });
    connect(networkPanelTimer_, &QTimer::timeout, this,
            [this] { statusPanels_[1]->setText(pendingNetworkPanel_); });

    connect(ComPort1, &ComPort::afterOpen, this, [this] { ComPort1AfterOpen(); });
    connect(ComPort1, &ComPort::afterClose, this, [this] { ComPort1AfterClose(); });
    connect(ComPort1, &ComPort::rxChar, this,
            [this](int count) { guarded(this, [this, count] { ComPort1RxChar(count); }); });
    connect(ComPort1, &ComPort::lineLost, this, [this](const QString& text) { lineLost(text); });

    HTTPServer->onConnect = [this] { HTTPServerConnect(); };
    HTTPServer->onCommandGet = [this](const HttpRequestInfo& request, HttpAnswer& answer) {
        HTTPServerCommandGet(request, answer);
    };
    HTTPServer->onDisconnect = [this] { HTTPServerDisconnect(); };
}

QString TMainForm::statusPanelText(int panel) const {
    if (panel == 1 && networkPanelTimer_->isActive())
        return pendingNetworkPanel_;
    return statusPanels_[panel]->text();
}

// Every connection sets the network panel twice. The panel shows the latest text at most
// every NetworkPanelRefreshMs: under load, redrawing the status bar for each request would
// cost more than answering it, and no eye follows changes that fast.
void TMainForm::setNetworkPanel(const QString& text) {
    pendingNetworkPanel_ = text;
    if (!networkPanelTimer_->isActive())
        networkPanelTimer_->start();
}

// ---- operator log ---------------------------------------------------------------------

void TMainForm::OperatorLog(const QString& text) {
    Memo1->appendPlainText(text);
    // The station runs for weeks and polling adds lines all the time: keep the newest.
    // The oldest go in batches rather than one per new line, which spares the document a
    // relayout and a copy per line once the log is full; a character budget bounds the
    // memory when the lines are long (hex dumps of 1024-byte blocks of garbage).
    QTextDocument* log = Memo1->document();
    const int lines = log->blockCount();
    if (lines <= OperatorLogLines + OperatorLogTrimLines &&
        log->characterCount() <= OperatorLogCharBudget)
        return;
    int drop = std::max(lines - OperatorLogLines, 1);
    if (log->characterCount() > OperatorLogCharBudget) {
        // Drop whole lines from the top until a tenth of the budget is free.
        int freed = 0;
        int n = 0;
        const int target = log->characterCount() - OperatorLogCharBudget * 9 / 10;
        for (QTextBlock b = log->begin(); b.isValid() && freed < target; b = b.next(), ++n)
            freed += b.length();
        drop = std::max(drop, std::min(n, lines - 1));
    }
    QTextCursor cursor(log);
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
    cursor.removeSelectedText();
}

void TMainForm::OutPacketHex(const QByteArray& myPacket) {
    OperatorLog(packetHexLine(myPacket));
}

// ---- start-up and shutdown ------------------------------------------------------------

void TMainForm::FormCreate() {
    ConfigFileName = QStringLiteral("config");
    InitConfig(ConfigFileName);
    LoadConfig();

    // With AutoOpen the port is opened before the first push, so that the all-red state
    // reaches the lights.
    if (Settings.AutoOpen)
        autoOpenAtStart();

    ImageDir = QDir(appDir_).absolutePath() + QLatin1Char('/');
    for (std::size_t i = 0; i < ImageNames.size(); ++i)
        ImageNames[i] = QString::fromLatin1(PictureFiles[i]);
    TrafficLightState.setAllRed();
    SetStateTrafficLight();

    if (Settings.AutoStartNet) {
        HTTPServer->setPort(httpPortOf(Settings.NetPort));
        HTTPServer->start();
        setNetworkPanel(QStringLiteral("Сетевой ") + QString::number(HTTPServer->port()) +
                        QStringLiteral(" открыт"));
    }
}

// A failed open is shown once start-up is over, and start-up goes on: a box that nobody
// answers (the station runs unattended) must hold up neither the HTTP server nor the
// retries in the background.
void TMainForm::autoOpenAtStart() {
    QString failure;
    bool information = false;
    if (ComPort1->portName().isEmpty()) {
        failure = QStringLiteral("Не указан COM-порт!");
        information = true;
    } else {
        try {
            Button4Click();
        } catch (const StationError& e) {
            failure = e.text();
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        if (!ComPort1->connected())
            startReconnecting();
    }
    if (failure.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, failure, information] {
            if (information)
                MessageBoxes::information(this, failure);
            else
                MessageBoxes::error(this, failure);
        },
        Qt::QueuedConnection);
}

void TMainForm::InitConfig(const QString& baseName) {
    ConfigFile = std::make_unique<IniFile>(QDir(appDir_).absoluteFilePath(baseName + ".ini"));
    kelvarin::InitConfig(*ConfigFile);
}

bool TMainForm::LoadConfig() {
    const LoadedConfig loaded = kelvarin::LoadConfig(*ConfigFile);
    LineSettings line = ComPort1->settings();
    line.portName = loaded.port.portName;
    line.baudRate = loaded.port.baudRate;
    ComPort1->applySettings(line);
    Settings = loaded.settings;
    HTTPServer->setPort(httpPortOf(Settings.NetPort));
    return true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (Settings.PromptClose &&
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
    closing_ = true;
    TimerWeight->stop();
    stopReconnecting();
    if (ComPort1->connected())
        ComPort1->close();
    if (HTTPServer->active())
        HTTPServer->stop();
}

void TMainForm::N12Click() {
    close();
}

void TMainForm::N3Click() {
    SetupForm->exec();
}

void TMainForm::N8Click() {
    AboutForm->exec();
}

// ---- lights ---------------------------------------------------------------------------

void TMainForm::SetStateTrafficLight() {
    const int mask = LightMask(TrafficLightState);
    const QByteArray packet = lightStateCommand(mask);
    if (Settings.DebugMode)
        OperatorLog(QStringLiteral("Traffic state: ") + QString::number(mask));
    SendPacket(packet);

    for (int n = 1; n <= 4; ++n) {
        const LightView& view = LightViews[n - 1];
        const TrafficLight& light = TrafficLightState.light(n);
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

bool TMainForm::SendPacket(const QByteArray& packet) {
    if (!ComPort1->connected()) {
        OperatorLog(NotConnectedText);
        return false;
    }
    ComPort1->write(packet);
    return true;
}

// Each press puts exactly one packet on the line: the state command of what the panel
// shows after the press.
void TMainForm::SpeedButtonClick(int n) {
    if (n >= 9) {
        TrafficLightState.toggle(n - 8);
    } else {
        const int light = (n + 1) / 2;
        if (n % 2 == 1)
            TrafficLightState.setRed(light);
        else
            TrafficLightState.setGreen(light);
    }
    SetStateTrafficLight();
}

// ---- serial line ----------------------------------------------------------------------

void TMainForm::Button4Click() {
    if (ComPort1->portName().isEmpty()) {
        MessageBoxes::information(this, QStringLiteral("Не указан COM-порт!"));
        return;
    }
    if (ComPort1->connected()) {
        ComPort1->close();
        return;
    }
    ComPort1->open();
    if (ComPort1->connected()) {
        OperatorLog(QStringLiteral("Соединение с ") + ComPort1->portName() +
                    QStringLiteral(" установлено."));
        GetPointPosition();
    } else {
        OperatorLog(QStringLiteral("Ошибка установки соединения с портом ") + ComPort1->portName() +
                    QStringLiteral("! "));
    }
}

void TMainForm::Button5Click() {
    const std::optional<LineSettings> chosen =
        SetupForm->runPortSetup(this, ComPort1->settings(), systemSerialPortNames());
    if (chosen)
        ComPort1->applySettings(*chosen);
}

void TMainForm::GetPointPosition() {
    ComPort1->write(CreatePacket(std::uint8_t(Settings.WeightNum), WeightCommand, u"\x20"));
}

void TMainForm::ComPort1AfterOpen() {
    Button4->setText(QStringLiteral("Отключиться"));
    for (int n = 9; n <= 12; ++n)
        SpeedButton(n)->setEnabled(true);
    statusPanels_[0]->setText(QStringLiteral("Порт ") + ComPort1->portName() +
                              QStringLiteral(" открыт"));
    updatePortActions();
}

void TMainForm::ComPort1AfterClose() {
    Button4->setText(QStringLiteral("Подключиться"));
    for (int n = 9; n <= 12; ++n)
        SpeedButton(n)->setEnabled(false);
    statusPanels_[0]->setText(QStringLiteral("Порт закрыт"));
    updatePortActions();
}

void TMainForm::ComPort1RxChar(int Count) {
    const QByteArray block = ComPort1->read(Count);
    if (Settings.DebugMode) {
        OperatorLog(QStringLiteral("Поступили символы!"));
        OutPacketHex(block);
        OperatorLog(QString::number(Count));
    }
    if (block.size() <= CommandOffset)
        return;
    const auto command = std::uint8_t(block[CommandOffset]);
    if (command == DeviceTypeCommand && Settings.DebugMode) {
        OperatorLog(QStringLiteral("Запрос на тип устройства весов"));
        OutPacketHex(block);
    }
    if (command == WeightCommand)
        DecodeWeightReply(block);
}

void TMainForm::N9Click() {
    if (!ComPort1->connected())
        Button4Click();
}

void TMainForm::N10Click() {
    stopReconnecting();
    if (ComPort1->connected())
        Button4Click();
}

void TMainForm::updatePortActions() {
    const bool open = ComPort1->connected();
    N9->setEnabled(!open);
    N10->setEnabled(open || ReconnectTimer->isActive());
}

// The device failed while open: the port is closed already. One line for the operator,
// no box: nothing may pile up while the station runs unattended.
void TMainForm::lineLost(const QString& errorText) {
    OperatorLog(QStringLiteral("Связь с портом ") + ComPort1->portName() +
                QStringLiteral(" потеряна: ") + errorText);
    if (Settings.AutoOpen && !closing_)
        startReconnecting();
}

void TMainForm::startReconnecting() {
    ReconnectTimer->start();
    updatePortActions();
}

void TMainForm::stopReconnecting() {
    ReconnectTimer->stop();
    updatePortActions();
}

void TMainForm::tryReconnect() {
    if (ComPort1->connected()) {
        stopReconnecting();
        return;
    }
    try {
        ComPort1->open();
    } catch (const StationError&) {
        return; // still gone; try again at the next tick
    }
    stopReconnecting();
    OperatorLog(QStringLiteral("Соединение с ") + ComPort1->portName() +
                QStringLiteral(" восстановлено."));
    GetPointPosition();
    // The lights missed every change made while the line was gone (and, after a failed
    // AutoOpen, the all-red state of start-up): send them what the panel shows.
    SetStateTrafficLight();
}

// ---- weighing -------------------------------------------------------------------------

void TMainForm::Button3Click() {
    if (!ComPort1->connected())
        return;
    const QByteArray packet = CreatePacket(std::uint8_t(Settings.WeightNum), WeightCommand);
    OperatorLog(packetToText(packet));
    if (Settings.DebugMode) {
        OutPacketHex(packet);
        const qint64 written = ComPort1->write(packet);
        OperatorLog(QStringLiteral("Отправлено: ") + QString::number(written));
    } else {
        ComPort1->write(packet);
    }
}

// A write that fails while polling closes the port with one log line, so that polling
// falls silent instead of failing every tick.
void TMainForm::TimerWeightTimer() {
    try {
        Button3Click();
    } catch (const StationError& e) {
        if (ComPort1->connected()) {
            ComPort1->close();
            lineLost(e.text());
        }
    }
}

void TMainForm::CheckBox1Click() {
    if (CheckBox1->isChecked())
        TimerWeight->start();
    else
        TimerWeight->stop();
}

void TMainForm::DecodeWeightReply(const QByteArray& block) {
    const std::optional<WeightReply> reply = readWeightReply(block);
    if (!reply) {
        if (Settings.DebugMode)
            OperatorLog(QStringLiteral("Ответ весов слишком короткий: ") +
                        QString::number(unescapeReply(block).size()) + QStringLiteral(" байт"));
        return;
    }
    OperatorLog(QStringLiteral("Значения веса по маске"));
    OutPacketHex(block);
    CurrentWeight = reply->weight();
    const QString text = formatWeight(CurrentWeight, startupDecimalSeparator());
    OperatorLog(QStringLiteral("Вес: ") + text);
    Label1->setText(text);
    OperatorLog(QStringLiteral("Код АЦП: ") + QString::number(reply->weightHigh) +
                QString::number(reply->weightLow) + QString::number(reply->adcCode));
    OperatorLog(QStringLiteral("Вес БРУТТО: ") + QString::number(reply->gross));
}

// ---- debug tools ----------------------------------------------------------------------

void TMainForm::Button6Click() {
    Memo1->clear();
}

void TMainForm::Button7Click() {
    if (!ComPort1->connected())
        return;
    const QByteArray packet = CreatePacket(std::uint8_t(Settings.WeightNum), DeviceTypeCommand);
    OutPacketHex(packet);
    const qint64 written = ComPort1->write(packet);
    OperatorLog(QStringLiteral("Отправлено: ") + QString::number(written));
}

void TMainForm::Button8Click() {
    saveProtocol(logText(Memo1));
}

void TMainForm::Button10Click() {
    if (!ComPort1->connected())
        return;
    const qint64 written = ComPort1->write(textToPacket(Edit1->text()));
    OperatorLog(QStringLiteral("Вручную отправлено: ") + QString::number(written));
}

void TMainForm::Button11Click() {
    Memo2->clear();
}

// ---- HTTP -----------------------------------------------------------------------------

void TMainForm::HTTPServerConnect() {
    if (Settings.DebugMode)
        WriteLog(QStringLiteral("HTTP server - onConnected"));
    setNetworkPanel(QStringLiteral("Сетевой порт ") + QString::number(HTTPServer->port()) +
                    QStringLiteral(" открыт"));
}

void TMainForm::HTTPServerDisconnect() {
    setNetworkPanel(QStringLiteral("Сетевой порт закрыт"));
}

void TMainForm::HTTPServerCommandGet(const HttpRequestInfo& request, HttpAnswer& answer) {
    if (Settings.DebugMode) {
        WriteLog(QStringLiteral("GET: ") + QStringLiteral("TIdHTTPRequestInfo"));
        // One replacement of the whole text: set on its own, a list of one empty entry
        // would leave an empty document, and the next line would take its place.
        QStringList lines = request.params;
        lines << request.version << request.query << request.path << request.rawParams;
        Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    }
    const HttpKeyActions actions{
        [this] { return formatWeight(GetWeight(), startupDecimalSeparator()); },
        [this] { return TrafficLightState.toStateString(); },
        [this](QStringView value) {
            TrafficLightState.setFromStateString(value);
            SetStateTrafficLight();
        },
    };
    answer.text = answerHttpKeys(request.params, actions);
}

// ---- settings dialog host -------------------------------------------------------------

void TMainForm::saveConfig(const SavedValues& values) {
    if (!ConfigFile)
        throw StationError(QStringLiteral("Unable to write to ") + ConfigFileName + ".ini");
    kelvarin::SaveConfig(*ConfigFile, Settings, values);
}

LineSettings TMainForm::lineSettings() const {
    return ComPort1->settings();
}

void TMainForm::applyLineSettings(const LineSettings& settings) {
    ComPort1->applySettings(settings);
}

QStringList TMainForm::serialPortNames() const {
    return systemSerialPortNames();
}

// ---- process --------------------------------------------------------------------------

namespace {

// For the start-up benchmark (bench/startup): prints one line on standard output when the
// main window is first exposed, with the milliseconds since runStation began.
class ShownReporter : public QObject {
public:
    explicit ShownReporter(const QElapsedTimer& started) : started_(started) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            std::printf("kelvarin: shown after %lld ms\n",
                        static_cast<long long>(started_.elapsed()));
            std::fflush(stdout);
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    QElapsedTimer started_;
};

} // namespace

int runStation(QApplication& app) {
    QElapsedTimer started;
    started.start();
    QApplication::setApplicationName(QStringLiteral("Kelvarin"));
    startupDecimalSeparator();
    // Installed before the window exists: a request to end that comes while a start-up box
    // is open ends the box's loop, and the program then ends instead of entering its own.
    // exit() rather than quit(): quit() does nothing outside exec(), and inside it would
    // ask the windows to close, which may ask the operator first.
    TMainForm* window = nullptr;
    bool quitRequested = false;
    installQuitHandler(&app, [&window, &quitRequested] {
        quitRequested = true;
        if (window)
            guarded(window, [window] { window->FormClose(); });
        QCoreApplication::exit(0);
    });
    TMainForm form;
    window = &form;
    if (quitRequested) {
        guarded(&form, [&form] { form.FormClose(); });
        return 0;
    }
    ShownReporter reporter(started);
    if (qEnvironmentVariable("KELVARIN_REPORT_SHOWN") == QLatin1String("1")) {
        form.winId(); // creates the native window, so that its first expose can be watched
        form.windowHandle()->installEventFilter(&reporter);
    }
    form.show();
    return app.exec();
}

} // namespace kelvarin
