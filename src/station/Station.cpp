#include "station/Station.h"

#include "core/Guarded.h"
#include "core/IniFile.h"
#include "core/LogFiles.h"
#include "devices/ClassicIndicator.h"
#include "devices/ClassicLights.h"
#include "io/HttpServer.h"
#include "station/BrokerPanel.h"
#include "station/JournalRecorder.h"
#include "station/Lights.h"
#include "station/LightsRequest.h"
#include "station/Printable.h"
#include "station/Router.h"
#include "station/StationApi.h"
#include "station/StationHttpOptions.h"
#include "station/StationMetrics.h"
#include "station/Weighing.h"
#include "station/WriteAccess.h"

#include <QCoreApplication>

namespace kelvarin {

namespace {
const QString NoPortNameText = QStringLiteral("Не указан COM-порт!");

QString lineStateName(SerialLine::State state) {
    switch (state) {
    case SerialLine::State::Open:
        return QStringLiteral("open");
    case SerialLine::State::Reconnecting:
        return QStringLiteral("reconnecting");
    case SerialLine::State::Closed:
        break;
    }
    return QStringLiteral("closed");
}
} // namespace

Station::Station(StationView& view, const QString& configPath, Options options, QObject* parent)
    : QObject(parent), view_(view), configPath_(configPath) {
    line_ = new SerialLine(view_, {options.reconnectIntervalMs}, this);
    indicator_ = new ClassicIndicator(*line_, {0, false, options.pollIntervalMs}, this);
    lightController_ = new ClassicLights(*line_, this);
    weighing_ = new Weighing(view_, {}, this);
    journal_ = std::make_unique<JournalRecorder>(view_, *weighing_);
    lights_ = new Lights(view_, *lightController_, *journal_, {}, this);
    http_ = new HttpServer(this);
    metrics_ = std::make_shared<StationMetrics>();
    http_->setOptions(stationHttpOptions());
    http_->setPort(httpPortOf(DefaultNetPort));
    wireParts();
    wireHttp();
    wireMetrics();
}

Station::~Station() {
    // The parts' and the server's events call into the view: silence them before it goes.
    http_->stop();
    delete line_;
}

void Station::wireParts() {
    connect(line_, &SerialLine::changed, this, [this] {
        weighing_->setLineOpen(line_->isOpen());
        publish();
    });
    connect(line_, &SerialLine::stateChanged, this, [this](SerialLine::State state) {
        announce("line");
        Q_EMIT lineStateChanged(state);
    });
    connect(line_, &SerialLine::lineEvent, this,
            [this](const QString& event, const QString& detail) {
                weighing_->setLineOpen(line_->isOpen());
                journal_->line(event, line_->portName(), detail);
            });
    connect(line_, &SerialLine::closed, weighing_, &Weighing::lineClosed);
    connect(line_, &SerialLine::connected, this, [this](bool restored) {
        indicator_->queryPointPosition();
        // The lights missed every change made while the line was gone (and, after a failed
        // AutoOpen, the all-red state of start-up): send them what the panel shows.
        if (restored)
            lights_->push(QStringLiteral("reconnect push"));
    });
    connect(line_, &SerialLine::bytesIn, indicator_, &Indicator::bytesIn);

    connect(indicator_, &Indicator::reading, weighing_, &Weighing::take);
    connect(indicator_, &Indicator::logLine, this, [this](const QString& text, bool everyPoll) {
        view_.logLine(text, everyPoll ? LogLine::Poll : LogLine::Event);
    });
    connect(indicator_, &Indicator::pollingChanged, this, [this](bool on) {
        weighing_->setPolling(on);
        publish();
        Q_EMIT pollingChanged(on);
    });

    connect(weighing_, &Weighing::decoded, this, [this] { announce("weight"); });
    connect(weighing_, &Weighing::wentStale, this, [this] { announce("weight"); });
    connect(lights_, &Lights::changed, this, [this] { publish(); });
    connect(lights_, &Lights::delivered, this, [this] { announce("lights"); });
    connect(journal_.get(), &JournalRecorder::appended, this, &Station::journalAppended);
}

// Reads are answered on the HTTP thread from the snapshot; writes come to the main thread.
void Station::wireHttp() {
    http_->onConnect = [this] {
        if (settings_.DebugMode)
            WriteLog(QStringLiteral("HTTP server - onConnected"));
        view_.showNetworkPanel(QStringLiteral("Сетевой порт ") + QString::number(http_->port()) +
                               QStringLiteral(" открыт"));
    };
    // A connection's end leaves the server listening: the panel says so, not that it closed.
    http_->onDisconnect = [this] {
        view_.showNetworkPanel(http_->active()
                                   ? QStringLiteral("Сетевой порт ") +
                                         QString::number(http_->port()) + QStringLiteral(" открыт")
                                   : QStringLiteral("Сетевой порт закрыт"));
    };
    http_->onRead = [this](const HttpRequestInfo& request) -> std::optional<HttpAnswer> {
        const std::shared_ptr<const StationSnapshot> now = snapshot();
        if (!now)
            return std::nullopt;
        Routed routed = route(request, *now, StationSnapshot::Clock::now());
        if (routed.write)
            return std::nullopt; // a permitted change: on the main thread
        return std::move(routed.answer);
    };
    http_->onReadServed = [this](const HttpRequestInfo& request) { debugRequestLines(request); };
    http_->onCommandGet = [this](const HttpRequestInfo& request, const HttpReply& reply) {
        handleRequest(request, reply);
    };
}

// The parts tell what happened; the metrics count it. The HTTP server's answers are counted
// on its I/O thread.
void Station::wireMetrics() {
    StationMetrics& m = *metrics_;
    connect(indicator_, &Indicator::polled, this, [&m] { m.pollSent(); });
    connect(indicator_, &Indicator::reading, this, [&m] { m.replyDecoded(); });
    connect(indicator_, &Indicator::frameFaulted, this,
            [&m](FrameFault fault) { m.frameRejected(fault); });
    connect(line_, &SerialLine::lineEvent, this, [&m](const QString& event) {
        if (event == u"lost")
            m.lineLost();
        else if (event == u"restored")
            m.lineReconnected();
    });
    connect(lights_, &Lights::commanded, this,
            [&m](const QString& source, Delivery delivery) { m.lightCommand(source, delivery); });
    connect(lights_, &Lights::refused, this, [&m](const QString& source) {
        m.lightCommand(source, StationMetrics::LightOutcome::Refused);
    });
    journal_->onAppended = [this](bool written, std::chrono::nanoseconds duration) {
        metrics_->journalAppended(written, duration);
        const std::shared_ptr<const StationSnapshot> shown = snapshot();
        if (shown && shown->journalWritable != journal_->writable())
            publish();
    };
    http_->onAnswered = [metrics = metrics_](const HttpAnswered& a) {
        metrics->httpAnswered(a.path, a.status, a.duration);
    };
    metrics_->setSubscriberCount([server = http_] { return server->subscriberCount(); });
}

// ---- start-up and shutdown ------------------------------------------------------------

void Station::start() {
    configFile_ = std::make_unique<IniFile>(configPath_);
    InitConfig(*configFile_);
    loadSettings();
    journal_->open(settings_.JournalEnabled, settings_.JournalDir, settings_.JournalKeepDays);
    journal_->program(QStringLiteral("start"), QCoreApplication::applicationVersion());

    // With AutoOpen the port is opened before the first push, so that the all-red state
    // reaches the lights.
    if (settings_.AutoOpen)
        autoOpenAtStart();

    lights_->allRed(QStringLiteral("start-up"));
    weighing_->update();
    if (settings_.PollAtStart)
        setPolling(true);

    if (settings_.AutoStartNet) {
        http_->setPort(httpPortOf(settings_.NetPort));
        http_->start();
        view_.showNetworkPanel(QStringLiteral("Сетевой ") + QString::number(http_->port()) +
                               QStringLiteral(" открыт"));
    }
}

void Station::loadSettings() {
    const LoadedConfig loaded = LoadConfig(*configFile_);
    LineSettings line = line_->settings();
    line.portName = loaded.port.portName;
    line.baudRate = loaded.port.baudRate;
    line_->applySettings(line);
    settings_ = loaded.settings;
    http_->setPort(httpPortOf(settings_.NetPort));
    http_->setBindAddress(settings_.Bind);
    weighing_->setOptions({settings_.MaxAgeMs, settings_.StableMs, settings_.StableBand});
    lights_->setOptions({settings_.ExclusiveGreen, settings_.AllRedOnExit, settings_.DebugMode});
    line_->setDebug(settings_.DebugMode);
    indicator_->setDebug(settings_.DebugMode);
    applySettings();
    auto access = std::make_shared<WriteAccess>(settings_.WriteToken, settings_.AllowWrite);
    if (!access->allowed().badEntries().isEmpty())
        logLine(QStringLiteral("AllowWrite: не адреса, пропущены: ") +
                printable(access->allowed().badEntries().join(u' ')));
    writeAccess_ = std::move(access);
    publish();
}

// The settings a save may change, handed to the parts that use them.
void Station::applySettings() {
    line_->setReconnect(settings_.AutoOpen);
    indicator_->setAddress(settings_.WeightNum);
}

// A failed open is shown once start-up is over, and start-up goes on: a message that nobody
// answers (the station runs unattended) must hold up neither the HTTP server nor the
// retries in the background.
void Station::autoOpenAtStart() {
    QString failure;
    MessageKind kind = MessageKind::Error;
    if (line_->portName().isEmpty()) {
        failure = NoPortNameText;
        kind = MessageKind::Information;
    } else {
        runGuarded([this] { toggleConnection(); },
                   [&failure](const QString& text) { failure = text; });
        if (!line_->isOpen())
            line_->startReconnecting();
    }
    if (failure.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this, [this, failure, kind] { view_.showMessage(kind, failure); }, Qt::QueuedConnection);
}

void Station::shutdown() {
    line_->setReconnect(false);
    setPolling(false);
    line_->stopReconnecting();
    lights_->release(QStringLiteral("exit"));
    line_->close();
    if (http_->active())
        http_->stop();
    journal_->program(QStringLiteral("stop"));
}

void Station::setWeightNum(qint32 n) {
    settings_.WeightNum = n;
    applySettings();
}

void Station::saveConfig(const SavedValues& values) {
    // A failed write leaves the keys before it applied: the parts follow them either way.
    try {
        SaveConfig(*configFile_, settings_, values);
    } catch (...) {
        applySettings();
        throw;
    }
    applySettings();
}

// ---- the line, the lights, the weight -------------------------------------------------

void Station::toggleConnection() {
    if (line_->portName().isEmpty()) {
        view_.showMessage(MessageKind::Information, NoPortNameText);
        return;
    }
    if (line_->isOpen()) {
        lights_->release(QStringLiteral("disconnect"));
        line_->close();
        return;
    }
    line_->open();
}

void Station::connectLine() {
    if (!line_->isOpen())
        toggleConnection();
}

void Station::disconnectLine() {
    line_->stopReconnecting();
    if (line_->isOpen())
        toggleConnection();
}

Indicator& Station::indicator() {
    return *indicator_;
}

void Station::pressLightButton(int n) {
    lights_->pressButton(n);
}

void Station::queryWeight() {
    indicator_->queryWeight();
}

void Station::setPolling(bool on) {
    indicator_->setPolling(on);
}

bool Station::polling() const {
    return indicator_->polling();
}

void Station::sendTestPacket() {
    indicator_->queryDeviceType();
}

void Station::sendText(const QString& hexText) {
    line_->sendText(hexText);
}

std::optional<QString> Station::journalDir() const {
    return journal_->dir();
}

// ---- snapshot and HTTP ----------------------------------------------------------------

StationSnapshot Station::currentSnapshot() const {
    StationSnapshot s;
    weighing_->fill(s);
    lights_->fill(s);
    s.portOpen = line_->isOpen();
    s.polling = polling();
    s.debugMode = settings_.DebugMode;
    s.lineState = lineStateName(line_->state());
    s.portName = line_->portName();
    s.eventId = http_->lastEventId();
    s.access = writeAccess_;
    s.journalDir = journalDir().value_or(QString());
    s.journalWritable = journal_->writable();
    s.metrics = metrics_;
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
    LightsWrite write;
    write.door = LightsWrite::Door::Broker;
    write.state = state;
    write.source = source;
    carryOut(
        write, *lights_, [this] { return currentSnapshot(); },
        HttpReply(
            [done = std::move(done)](HttpAnswer answer) { done(answer.status, answer.text); }));
}

void Station::setBrokerStatus(const QJsonObject& status) {
    if (status == brokerStatus_)
        return;
    brokerStatus_ = status;
    publish();
    const BrokerPanel panel = brokerPanel(status);
    view_.showBrokerPanel(panel.text, panel.detail);
}

void Station::announce(std::string_view type) {
    publish(); // what the event tells is readable before the event leaves
    const StationSnapshot now = currentSnapshot();
    QByteArray data;
    if (type == "weight")
        data = api::weightJson(now, StationSnapshot::Clock::now());
    else if (type == "lights")
        data = api::lightsJson(now);
    else
        data = api::lineJson(now);
    http_->publishEvent(type, std::string_view(data.constData(), std::size_t(data.size())));
    // Again, so that the status names this event: a client that fetched it subscribes from
    // there (a status read just before still names the one before, and gets this one).
    publish();
}

void Station::handleRequest(const HttpRequestInfo& request, const HttpReply& reply) {
    debugRequestLines(request);
    Routed routed = route(request, currentSnapshot(), StationSnapshot::Clock::now());
    if (!routed.write) {
        reply(std::move(routed.answer));
        return;
    }
    carryOut(
        *routed.write, *lights_, [this] { return currentSnapshot(); }, reply);
}

void Station::debugRequestLines(const HttpRequestInfo& request) {
    if (!settings_.DebugMode)
        return;
    WriteLog(QStringLiteral("GET: ") + QStringLiteral("TIdHTTPRequestInfo"));
    QStringList lines = request.params;
    lines << request.version << request.query << request.path << request.rawParams;
    for (QString& line : lines)
        line = maskTokens(line);
    view_.showRequestParameters(lines);
}

} // namespace kelvarin
