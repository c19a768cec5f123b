#include "station/Station.h"

#include "core/Guarded.h"
#include "core/HttpKeys.h"
#include "core/IniFile.h"
#include "core/LogFiles.h"
#include "core/StationError.h"
#include "core/WeightText.h"
#include "protocol/Packet.h"
#include "protocol/WeightReply.h"
#include "station/StationApi.h"
#include "station/WriteAccess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTimer>

namespace kelvarin {

namespace {
const QString NotConnectedText = QStringLiteral("Порт не подключен!");
const QString NoPortNameText = QStringLiteral("Не указан COM-порт!");

// Outside input shown in the operator log: short, and no control characters.
QString printable(QStringView text) {
    constexpr qsizetype Shown = 32;
    QString shown = text.left(Shown).toString();
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u'?';
    }
    return text.size() > Shown ? shown + QStringLiteral("…") : shown;
}
} // namespace

QString deliveryReason(Delivery delivery) {
    switch (delivery) {
    case Delivery::Sent:
        return QStringLiteral("Success");
    case Delivery::NotConnected:
        return QStringLiteral("Port not connected");
    case Delivery::LineLost:
        return QStringLiteral("Line lost");
    case Delivery::TimedOut:
        return QStringLiteral("Write timed out");
    }
    return {};
}

Station::Station(StationView& view, const QString& configPath, QObject* parent)
    : QObject(parent), ConfigFileName(configPath), view_(view),
      journaledLights_(TrafficLightState.toStateString()) {
    ComPort1 = new ComPort(this);
    HTTPServer = new HttpServer(this);
    HTTPServer->setPort(httpPortOf(DefaultNetPort));
    TimerWeight = new QTimer(this);
    TimerWeight->setInterval(PollIntervalMs);
    ReconnectTimer = new QTimer(this);
    ReconnectTimer->setInterval(ReconnectIntervalMs);
    staleTimer_ = new QTimer(this);
    staleTimer_->setSingleShot(true);
    staleTimer_->setTimerType(Qt::PreciseTimer);
    connect(staleTimer_, &QTimer::timeout, this, [this] { updateWeightCurrent(); });

    connect(TimerWeight, &QTimer::timeout, this, [this] { guard([this] { TimerWeightTimer(); }); });
    connect(ReconnectTimer, &QTimer::timeout, this, [this] { guard([this] { tryReconnect(); }); });
    connect(ComPort1, &ComPort::afterOpen, this, [this] { ComPort1AfterOpen(); });
    connect(ComPort1, &ComPort::afterClose, this, [this] { ComPort1AfterClose(); });
    connect(ComPort1, &ComPort::rxChar, this,
            [this](int count) { guard([this, count] { ComPort1RxChar(count); }); });
    connect(ComPort1, &ComPort::lineLost, this, [this](const QString& text) { lineLost(text); });

    HTTPServer->onConnect = [this] { HTTPServerConnect(); };
    HTTPServer->onCommandGet = [this](const HttpRequestInfo& request, const HttpReply& reply) {
        HTTPServerCommandGet(request, reply);
    };
    HTTPServer->onDisconnect = [this] { HTTPServerDisconnect(); };
    HTTPServer->onRead = [this](const HttpRequestInfo& request) { return answerRead(request); };
    HTTPServer->onReadServed = [this](const HttpRequestInfo& request) {
        debugRequestLines(request);
    };
}

Station::~Station() {
    // The port's and the server's events call into the view: silence them before it goes.
    ComPort1->disconnect(this);
    HTTPServer->stop();
}

template <typename F> void Station::guard(F&& handler) {
    runGuarded(std::forward<F>(handler),
               [this](const QString& text) { view_.showMessage(MessageKind::Error, text); });
}

// ---- operator log ---------------------------------------------------------------------

void Station::OperatorLog(const QString& text, LogLine kind) {
    view_.logLine(text, kind);
}

void Station::OutPacketHex(const QByteArray& myPacket, LogLine kind) {
    OperatorLog(packetHexLine(myPacket), kind);
}

// ---- start-up and shutdown ------------------------------------------------------------

void Station::FormCreate() {
    InitConfig();
    LoadConfig();
    openJournal();
    recordEvent(JournalKind::Program, QStringLiteral("start"),
                QCoreApplication::applicationVersion());

    // With AutoOpen the port is opened before the first push, so that the all-red state
    // reaches the lights.
    if (Settings.AutoOpen)
        autoOpenAtStart();

    TrafficLightState.setAllRed();
    SetStateTrafficLight(QStringLiteral("start-up"));
    updateWeightCurrent();
    if (Settings.PollAtStart)
        setPolling(true);

    if (Settings.AutoStartNet) {
        HTTPServer->setPort(httpPortOf(Settings.NetPort));
        HTTPServer->start();
        view_.showNetworkPanel(QStringLiteral("Сетевой ") + QString::number(HTTPServer->port()) +
                               QStringLiteral(" открыт"));
    }
}

// A failed open is shown once start-up is over, and start-up goes on: a message that nobody
// answers (the station runs unattended) must hold up neither the HTTP server nor the
// retries in the background.
void Station::autoOpenAtStart() {
    QString failure;
    MessageKind kind = MessageKind::Error;
    if (ComPort1->portName().isEmpty()) {
        failure = NoPortNameText;
        kind = MessageKind::Information;
    } else {
        runGuarded([this] { toggleConnection(); },
                   [&failure](const QString& text) { failure = text; });
        if (!ComPort1->connected())
            startReconnecting();
    }
    if (failure.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this, [this, failure, kind] { view_.showMessage(kind, failure); }, Qt::QueuedConnection);
}

void Station::InitConfig() {
    ConfigFile = std::make_unique<IniFile>(ConfigFileName);
    kelvarin::InitConfig(*ConfigFile);
}

void Station::LoadConfig() {
    const LoadedConfig loaded = kelvarin::LoadConfig(*ConfigFile);
    LineSettings line = ComPort1->settings();
    line.portName = loaded.port.portName;
    line.baudRate = loaded.port.baudRate;
    ComPort1->applySettings(line);
    Settings = loaded.settings;
    HTTPServer->setPort(httpPortOf(Settings.NetPort));
    HTTPServer->setBindAddress(Settings.Bind);
    stableWeight_ = StableWeight(Settings.StableMs, Settings.StableBand);
    auto access = std::make_shared<WriteAccess>(Settings.WriteToken, Settings.AllowWrite);
    if (!access->allowed().badEntries().isEmpty())
        OperatorLog(QStringLiteral("AllowWrite: не адреса, пропущены: ") +
                    printable(access->allowed().badEntries().join(u' ')));
    writeAccess_ = std::move(access);
    publish();
}

void Station::FormClose() {
    closing_ = true;
    setPolling(false);
    stopReconnecting();
    releaseLights(QStringLiteral("exit"));
    if (ComPort1->connected())
        ComPort1->close();
    if (HTTPServer->active())
        HTTPServer->stop();
    recordEvent(JournalKind::Program, QStringLiteral("stop"));
}

void Station::saveConfig(const SavedValues& values) {
    kelvarin::SaveConfig(*ConfigFile, Settings, values);
}

// ---- lights ---------------------------------------------------------------------------

void Station::SetStateTrafficLight(const QString& source, DeliveryDone done) {
    const int mask = LightMask(TrafficLightState);
    if (Settings.DebugMode)
        OperatorLog(QStringLiteral("Traffic state: ") + QString::number(mask));
    lightsSource_ = source;
    lightsChangedAt_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    lightsDelivered_ = false;
    const std::uint64_t seq = ++lightsSeq_;
    publish(); // before the answer of the request that made the change leaves
    // The record and the lights event wait for the command's outcome; the next change
    // already starts from this state.
    const QString from = journaledLights_;
    journaledLights_ = TrafficLightState.toStateString();
    SendPacket(lightStateCommand(mask), [this, source, seq, from, to = journaledLights_,
                                         done = std::move(done)](Delivery d) {
        recordLightChange(source, from, to, d);
        lightsDelivered(seq, d);
        if (done)
            done(d);
    });
    view_.showLights(TrafficLightState);
}

// The outcome of change `seq` is what the lights show only while no later change was made.
void Station::lightsDelivered(std::uint64_t seq, Delivery delivery) {
    if (seq == lightsSeq_)
        lightsDelivered_ = delivery == Delivery::Sent;
    announce("lights"); // publishes the snapshot too, before the change's answer leaves
}

void Station::SendPacket(const QByteArray& packet, DeliveryDone done) {
    if (!ComPort1->connected()) {
        OperatorLog(NotConnectedText);
        if (done)
            done(Delivery::NotConnected);
        return;
    }
    ComPort1->send(packet, [size = packet.size(), done = std::move(done)](const WriteOutcome& o) {
        if (done)
            done(o.lost              ? Delivery::LineLost
                 : o.written == size ? Delivery::Sent
                                     : Delivery::TimedOut);
    });
}

bool Station::conflictingGreens(const kelvarin::TrafficLightState& state) const {
    return Settings.ExclusiveGreen && state.greenCount() > 1;
}

// Each press puts exactly one packet on the line: the state command of what the panel
// shows after the press.
void Station::pressLightButton(int n) {
    kelvarin::TrafficLightState next = TrafficLightState;
    if (n >= 9) {
        next.toggle(n - 8);
    } else {
        const int light = (n + 1) / 2;
        if (n % 2 == 1)
            next.setRed(light);
        else
            next.setGreen(light);
    }
    if (conflictingGreens(next)) {
        view_.beep();
        OperatorLog(QStringLiteral("Светофор ") + QString::number((n + 1) / 2) +
                    QStringLiteral(": зелёный запрещён, пока горит другой зелёный"));
        return;
    }
    TrafficLightState = next;
    SetStateTrafficLight(QStringLiteral("button %1").arg(n));
}

// The station lets go of the lights: all red on the line while it is open, and in the
// flags, so that nothing stays green unattended and a reconnect brings no old green back.
void Station::releaseLights(const QString& source) {
    if (!Settings.AllRedOnExit)
        return;
    TrafficLightState.setAllRed();
    const QString from = journaledLights_;
    journaledLights_ = TrafficLightState.toStateString();
    Delivery delivery = Delivery::NotConnected;
    if (ComPort1->connected()) {
        // The one write that waits: the port closes or the program ends right after it.
        SendPacket(lightStateCommand(LightMask(TrafficLightState)),
                   [&delivery](Delivery d) { delivery = d; });
        ComPort1->finishWrites();
    }
    recordLightChange(source, from, journaledLights_, delivery);
    lightsSource_ = source;
    lightsChangedAt_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    lightsDelivered(++lightsSeq_, delivery);
    // The pictures follow; one that cannot be shown must not hold the shutdown up.
    runGuarded([this] { view_.showLights(TrafficLightState); }, [](const QString&) {});
}

// ---- serial line ----------------------------------------------------------------------

void Station::toggleConnection() {
    if (ComPort1->portName().isEmpty()) {
        view_.showMessage(MessageKind::Information, NoPortNameText);
        return;
    }
    if (ComPort1->connected()) {
        releaseLights(QStringLiteral("disconnect"));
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

void Station::connectLine() {
    if (!ComPort1->connected())
        toggleConnection();
}

void Station::disconnectLine() {
    stopReconnecting();
    if (ComPort1->connected())
        toggleConnection();
}

void Station::GetPointPosition() {
    ComPort1->send(CreatePacket(std::uint8_t(Settings.WeightNum), WeightCommand, u"\x20"));
}

LineSettings Station::lineSettings() const {
    return ComPort1->settings();
}

void Station::applyLineSettings(const LineSettings& settings) {
    ComPort1->applySettings(settings);
}

void Station::ComPort1AfterOpen() {
    // Opened while reconnecting: the line is back.
    recordEvent(JournalKind::Line,
                ReconnectTimer->isActive() ? QStringLiteral("restored") : QStringLiteral("opened"));
    view_.showPortPanel(QStringLiteral("Порт ") + ComPort1->portName() + QStringLiteral(" открыт"));
    updateLineState();
}

void Station::ComPort1AfterClose() {
    view_.showPortPanel(QStringLiteral("Порт закрыт"));
    decodedAt_.reset(); // a reply from before the close says nothing of the scale now
    stableWeight_.clear();
    weightSettled_ = false;
    updateWeightCurrent();
    updateLineState();
    recordEvent(JournalKind::Line, QStringLiteral("closed"));
}

void Station::ComPort1RxChar(int Count) {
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

void Station::updateLineState() {
    publish();
    const LineState state = ComPort1->connected()        ? LineState::Open
                            : ReconnectTimer->isActive() ? LineState::Reconnecting
                                                         : LineState::Closed;
    if (state == lineState_)
        return;
    lineState_ = state;
    announce("line");
    Q_EMIT lineStateChanged(state);
}

// The device failed while open: the port is closed already. One line for the operator,
// no message: nothing may pile up while the station runs unattended.
void Station::lineLost(const QString& errorText) {
    recordEvent(JournalKind::Line, QStringLiteral("lost"), errorText);
    OperatorLog(QStringLiteral("Связь с портом ") + ComPort1->portName() +
                QStringLiteral(" потеряна: ") + errorText);
    if (Settings.AutoOpen && !closing_)
        startReconnecting();
}

void Station::startReconnecting() {
    ReconnectTimer->start();
    updateLineState();
}

void Station::stopReconnecting() {
    ReconnectTimer->stop();
    updateLineState();
}

void Station::tryReconnect() {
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
    SetStateTrafficLight(QStringLiteral("reconnect push"));
}

// ---- weighing -------------------------------------------------------------------------

void Station::queryWeight() {
    if (!ComPort1->connected())
        return;
    const QByteArray packet = CreatePacket(std::uint8_t(Settings.WeightNum), WeightCommand);
    OperatorLog(packetToText(packet), LogLine::Poll);
    if (Settings.DebugMode)
        OutPacketHex(packet);
    ComPort1->send(packet, [this](const WriteOutcome& o) {
        if (Settings.DebugMode && !o.lost)
            OperatorLog(QStringLiteral("Отправлено: ") + QString::number(o.written));
    });
}

// A write that fails while polling closes the port with one log line (ComPort), so that
// polling falls silent instead of failing every tick.
void Station::TimerWeightTimer() {
    queryWeight();
}

void Station::setPolling(bool on) {
    if (on == polling())
        return;
    if (on)
        TimerWeight->start();
    else
        TimerWeight->stop();
    publish();
    Q_EMIT pollingChanged(on);
}

bool Station::polling() const {
    return TimerWeight->isActive();
}

bool Station::weightCurrent() const {
    return currentSnapshot().weightCurrent(StationSnapshot::Clock::now());
}

QString Station::staleReason() const {
    return currentSnapshot().staleReason(StationSnapshot::Clock::now());
}

void Station::updateWeightCurrent() {
    const bool current = weightCurrent();
    // Looked at again when the reply comes of age (a timer may fire a little early).
    if (current && Settings.MaxAgeMs > 0 && decodedAt_) {
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(
            StationSnapshot::Clock::now() - *decodedAt_);
        staleTimer_->start(int(Settings.MaxAgeMs - age.count()) + 1);
    }
    showStable();
    if (current == shownCurrent_)
        return;
    shownCurrent_ = current;
    view_.showWeightCurrent(current);
    if (!current)
        announce("weight"); // a client hears that the weight went stale, not only new ones
}

void Station::showStable() {
    const bool stable = currentSnapshot().weightStable(StationSnapshot::Clock::now());
    if (stable == shownStable_)
        return;
    shownStable_ = stable;
    view_.showWeightStable(stable);
}

void Station::DecodeWeightReply(const QByteArray& block) {
    const std::optional<WeightReply> reply = readWeightReply(block);
    if (!reply) {
        if (Settings.DebugMode)
            OperatorLog(QStringLiteral("Ответ весов слишком короткий: ") +
                        QString::number(unescapeReply(block).size()) + QStringLiteral(" байт"));
        return;
    }
    OperatorLog(QStringLiteral("Значения веса по маске"), LogLine::Poll);
    OutPacketHex(block, LogLine::Poll);
    CurrentWeight = reply->weight();
    decodedAt_ = StationSnapshot::Clock::now();
    ++weightSeq_;
    weightSettled_ = stableWeight_.add(CurrentWeight, *decodedAt_);
    const QString text = formatWeight(CurrentWeight, startupDecimalSeparator());
    weightText_ = text;
    publish();
    announce("weight");
    OperatorLog(QStringLiteral("Вес: ") + text, LogLine::Poll);
    view_.showWeight(text);
    updateWeightCurrent();
    OperatorLog(QStringLiteral("Код АЦП: ") + QString::number(reply->weightHigh) +
                    QString::number(reply->weightLow) + QString::number(reply->adcCode),
                LogLine::Poll);
    OperatorLog(QStringLiteral("Вес БРУТТО: ") + QString::number(reply->gross), LogLine::Poll);
}

// ---- debug tools ----------------------------------------------------------------------

void Station::sendTestPacket() {
    if (!ComPort1->connected())
        return;
    const QByteArray packet = CreatePacket(std::uint8_t(Settings.WeightNum), DeviceTypeCommand);
    OutPacketHex(packet);
    ComPort1->send(packet, [this](const WriteOutcome& o) {
        if (!o.lost)
            OperatorLog(QStringLiteral("Отправлено: ") + QString::number(o.written));
    });
}

void Station::sendText(const QString& hexText) {
    if (!ComPort1->connected())
        return;
    ComPort1->send(textToPacket(hexText), [this](const WriteOutcome& o) {
        if (!o.lost)
            OperatorLog(QStringLiteral("Вручную отправлено: ") + QString::number(o.written));
    });
}

// ---- HTTP -----------------------------------------------------------------------------

void Station::HTTPServerConnect() {
    if (Settings.DebugMode)
        WriteLog(QStringLiteral("HTTP server - onConnected"));
    view_.showNetworkPanel(QStringLiteral("Сетевой порт ") + QString::number(HTTPServer->port()) +
                           QStringLiteral(" открыт"));
}

void Station::HTTPServerDisconnect() {
    view_.showNetworkPanel(QStringLiteral("Сетевой порт закрыт"));
}

void Station::debugRequestLines(const HttpRequestInfo& request) {
    if (!Settings.DebugMode)
        return;
    WriteLog(QStringLiteral("GET: ") + QStringLiteral("TIdHTTPRequestInfo"));
    QStringList lines = request.params;
    lines << request.version << request.query << request.path << request.rawParams;
    for (QString& line : lines)
        line = maskTokens(line);
    view_.showRequestParameters(lines);
}

StationSnapshot Station::currentSnapshot() const {
    StationSnapshot s;
    s.weightText = weightText_;
    s.weightSeq = weightSeq_;
    s.decodedAt = decodedAt_;
    s.lights = TrafficLightState.toStateString();
    s.lightsSeq = lightsSeq_;
    s.portOpen = ComPort1->connected();
    s.polling = polling();
    s.maxAgeMs = Settings.MaxAgeMs;
    s.debugMode = Settings.DebugMode;
    s.weightValue = CurrentWeight;
    s.weightSettled = weightSettled_;
    s.lightsSource = lightsSource_;
    s.lightsChangedAt = lightsChangedAt_;
    s.lightsDelivered = lightsDelivered_;
    s.lineState = ComPort1->connected()        ? QStringLiteral("open")
                  : ReconnectTimer->isActive() ? QStringLiteral("reconnecting")
                                               : QStringLiteral("closed");
    s.portName = ComPort1->portName();
    s.eventId = HTTPServer->lastEventId();
    s.access = writeAccess_;
    s.journalDir = journalDir().value_or(QString());
    s.mqtt = brokerStatus_;
    return s;
}

void Station::publish() {
    auto next = std::make_shared<const StationSnapshot>(currentSnapshot());
    {
        const std::lock_guard lock(snapshotMutex_);
        snapshot_ = std::move(next);
    }
    Q_EMIT published();
}

std::shared_ptr<const StationSnapshot> Station::snapshot() const {
    const std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

// The keys that only read are answered from the snapshot; a request with SetTrafficState
// goes to the main thread whole, so that its keys keep their order of effects.
std::optional<HttpAnswer> Station::answerRead(const HttpRequestInfo& request) const {
    const std::shared_ptr<const StationSnapshot> now = snapshot();
    if (!now)
        return std::nullopt;
    if (api::isApiPath(request.path)) {
        api::Routed routed = api::route(request, *now, StationSnapshot::Clock::now());
        if (routed.write)
            return std::nullopt; // a permitted change: on the main thread
        return std::move(routed.answer);
    }
    for (const QString& entry : request.params) {
        if (QStringView(entry).left(entry.indexOf(u'=')) == u"SetTrafficState")
            return api::refusal(request, *now, false); // none: the main thread sets it
    }
    const HttpKeyActions actions{
        [&now] {
            const auto at = StationSnapshot::Clock::now();
            if (!now->weightCurrent(at))
                return KeyAnswer{503, QStringLiteral("No current weight: ") + now->staleReason(at)};
            return KeyAnswer{200, now->weightText};
        },
        [&now] { return now->lights; },
        [](QStringView) {
            return KeyAnswer{500, QStringLiteral("Not a read")};
        },
    };
    const KeyAnswer keys = answerHttpKeys(request.params, actions);
    return HttpAnswer{keys.status, keys.text};
}

// The answer of one request whose SetTrafficState keys put commands on the line: it leaves
// once the keys are all carried out and the line has taken (or given up) every command.
// A command that did not go out whole answers as it would have had the request waited for
// it before going on.
struct Station::LightsReply {
    using Shape = std::function<HttpAnswer(const KeyAnswer&)>;
    LightsReply(HttpReply r, Shape s) : reply(std::move(r)), shape(std::move(s)) {}
    HttpReply reply;
    Shape shape; // the classic text answer, or the JSON interface's
    KeyAnswer keys;
    bool keysDone = false;
    int onTheLine = 0;
    std::optional<KeyAnswer> failure;

    void delivered(Delivery delivery) {
        --onTheLine;
        if (delivery != Delivery::Sent && !failure)
            failure = KeyAnswer{503, deliveryReason(delivery)};
        settle();
    }
    void settle() {
        if (!keysDone || onTheLine > 0)
            return;
        reply(shape(failure ? *failure : keys));
    }
};

void Station::HTTPServerCommandGet(const HttpRequestInfo& request, const HttpReply& reply) {
    debugRequestLines(request);
    const StationSnapshot now = currentSnapshot();
    if (api::isApiPath(request.path)) {
        api::Routed routed = api::route(request, now, StationSnapshot::Clock::now());
        if (!routed.write) {
            reply(std::move(routed.answer));
            return;
        }
        auto lights = std::make_shared<LightsReply>(reply, [this](const KeyAnswer& done) {
            return api::lightsWriteAnswer(done.status, done.text, currentSnapshot());
        });
        lights->keys = setLightsFromHttp(routed.write->state, routed.write->source, lights);
        lights->keysDone = true;
        lights->settle();
        return;
    }
    bool setsLights = false;
    for (const QString& entry : request.params)
        setsLights =
            setsLights || QStringView(entry).left(entry.indexOf(u'=')) == u"SetTrafficState";
    if (setsLights) {
        if (std::optional<HttpAnswer> refused = api::refusal(request, now, false)) {
            reply(std::move(*refused));
            return;
        }
    }
    const QString source = QStringLiteral("http ") + request.peer;
    auto lights = std::make_shared<LightsReply>(reply, [](const KeyAnswer& done) {
        return HttpAnswer{done.status, done.text};
    });
    const HttpKeyActions actions{
        [this] {
            if (!weightCurrent())
                return KeyAnswer{503, QStringLiteral("No current weight: ") + staleReason()};
            return KeyAnswer{200, formatWeight(GetWeight(), startupDecimalSeparator())};
        },
        [this] { return TrafficLightState.toStateString(); },
        [this, &source, &lights](QStringView value) {
            return setTrafficFromHttp(value, source, lights);
        },
    };
    lights->keys = answerHttpKeys(request.params, actions);
    lights->keysDone = true;
    lights->settle();
}

// "Success" means the whole command went out; the flags and pictures take the new state
// also when it did not, and the reconnect push sends it when the line is back.
KeyAnswer Station::setTrafficFromHttp(QStringView value, const QString& source,
                                      const std::shared_ptr<LightsReply>& reply) {
    kelvarin::TrafficLightState next = TrafficLightState;
    if (!next.setFromStateString(value)) {
        OperatorLog(QStringLiteral("HTTP: неверное значение SetTrafficState \"") +
                    printable(value) + QStringLiteral("\""));
        return {400, QStringLiteral("Invalid SetTrafficState value")};
    }
    return setLightsFromHttp(next.toStateString(), source, reply);
}

KeyAnswer Station::setLightsFromHttp(const QString& state, const QString& source,
                                     const std::shared_ptr<LightsReply>& reply) {
    kelvarin::TrafficLightState next = TrafficLightState;
    if (!next.setFromStateString(state))
        return {400, QStringLiteral("Invalid SetTrafficState value")};
    if (conflictingGreens(next)) {
        OperatorLog(QStringLiteral("HTTP: SetTrafficState=") + next.toStateString() +
                    QStringLiteral(" отклонён: больше одного зелёного"));
        return {409, QStringLiteral("Conflicting greens")};
    }
    TrafficLightState = next;
    if (!ComPort1->connected()) {
        SetStateTrafficLight(source);
        return {503, deliveryReason(Delivery::NotConnected)};
    }
    ++reply->onTheLine;
    SetStateTrafficLight(source, [reply](Delivery delivery) { reply->delivered(delivery); });
    return {200, deliveryReason(Delivery::Sent)};
}

// ---- broker ----------------------------------------------------------------------------

void Station::setLightsFromBroker(const QString& state, const QString& token, const QString& source,
                                  std::function<void(int, QString)> done) {
    const WriteAccess none;
    switch ((writeAccess_ ? *writeAccess_ : none).checkToken(token.toUtf8())) {
    case WriteAccess::Verdict::TokenMissing:
        done(401, QStringLiteral("token missing"));
        return;
    case WriteAccess::Verdict::TokenWrong:
        done(401, QStringLiteral("token wrong"));
        return;
    default:
        break;
    }
    auto reply = std::make_shared<LightsReply>(
        HttpReply([done](HttpAnswer answer) { done(answer.status, answer.text); }),
        [](const KeyAnswer& k) {
            return HttpAnswer{k.status, k.text};
        });
    reply->keys = setLightsFromHttp(state, source, reply);
    reply->keysDone = true;
    reply->settle();
}

void Station::setBrokerStatus(const QJsonObject& status) {
    if (status == brokerStatus_)
        return;
    brokerStatus_ = status;
    publish();
}

// ---- journal of record -----------------------------------------------------------------

void Station::openJournal() {
    journal_.reset();
    journalFailing_ = false;
    if (!Settings.JournalEnabled)
        return;
    journal_ = std::make_unique<JournalWriter>(QDir(Settings.JournalDir).absolutePath(),
                                               Settings.JournalKeepDays);
    if (!journal_->open()) {
        journalFailing_ = true;
        OperatorLog(QStringLiteral("Журнал не записан: ") + journal_->errorString());
    }
}

std::optional<QString> Station::journalDir() const {
    if (!journal_)
        return std::nullopt;
    return journal_->dir();
}

JournalWeight Station::journalWeight() const {
    JournalWeight weight;
    weight.value = CurrentWeight;
    weight.seq = weightSeq_;
    const StationSnapshot now = currentSnapshot();
    const auto at = StationSnapshot::Clock::now();
    weight.current = now.weightCurrent(at);
    weight.stable = now.weightStable(at);
    if (decodedAt_)
        weight.ageMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           StationSnapshot::Clock::now() - *decodedAt_)
                           .count();
    return weight;
}

// The record is on the disk when this returns: before the answer of the change it tells of.
void Station::appendToJournal(JournalRecord record) {
    if (!journal_)
        return;
    record.weight = journalWeight();
    if (journal_->append(record)) {
        Q_EMIT journalAppended(record.seq);
        if (journalFailing_)
            OperatorLog(QStringLiteral("Журнал снова записывается"));
        journalFailing_ = false;
        return;
    }
    if (journalFailing_)
        return;
    journalFailing_ = true;
    OperatorLog(QStringLiteral("Журнал не записан: ") + journal_->errorString());
}

void Station::recordLightChange(const QString& source, const QString& from, const QString& to,
                                Delivery delivery) {
    JournalRecord record;
    record.kind = JournalKind::Light;
    record.event = QStringLiteral("change");
    record.source = source;
    record.oldState = from;
    record.newState = to;
    record.delivery = deliveryReason(delivery);
    appendToJournal(std::move(record));
}

void Station::recordEvent(JournalKind kind, const QString& event, const QString& detail) {
    JournalRecord record;
    record.kind = kind;
    record.event = event;
    if (kind == JournalKind::Line)
        record.source = ComPort1->portName();
    record.detail = detail;
    appendToJournal(std::move(record));
}

void Station::announce(std::string_view type) {
    const StationSnapshot now = currentSnapshot();
    QByteArray data;
    if (type == "weight")
        data = api::weightJson(now, StationSnapshot::Clock::now());
    else if (type == "lights")
        data = api::lightsJson(now);
    else
        data = api::lineJson(now);
    HTTPServer->publishEvent(type, std::string_view(data.constData(), std::size_t(data.size())));
    // Again, so that the status names this event: a client that fetched it subscribes from
    // there (a status read just before still names the one before, and gets this one).
    publish();
}

} // namespace kelvarin
