#include "station/Station.h"

#include "KelvarinVersion.h"
#include "core/Guarded.h"
#include "core/IniFile.h"
#include "core/LightSequence.h"
#include "core/LogFiles.h"
#include "core/PlatformOccupied.h"
#include "core/StationError.h"
#include "devices/ClassicIndicator.h"
#include "devices/PlatformInputs.h"
#include "io/BrowserRules.h"
#include "io/HttpServer.h"
#include "journal/WeighingKey.h"
#include "station/AutoSequence.h"
#include "station/JournalRecorder.h"
#include "station/Lights.h"
#include "station/Printable.h"
#include "station/RefusedWrites.h"
#include "station/RequestDoor.h"
#include "station/Router.h"
#include "station/StationApi.h"
#include "station/StationDevices.h"
#include "station/StationHttpOptions.h"
#include "station/StationMetrics.h"
#include "station/StationStatus.h"
#include "station/Weighing.h"
#include "station/WeighingRegistrar.h"
#include "station/WriteAccess.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace kelvarin {

namespace {
const QString NoPortNameText = QStringLiteral("Не указан COM-порт!");
} // namespace

Station::Station(StationView& view, const QString& configPath, Options options, QObject* parent)
    : QObject(parent), view_(view), configPath_(configPath) {
    line_ = new SerialLine(view_, {options.reconnectIntervalMs}, this);
    devices_ = new StationDevices(*line_, view_, options.pollIntervalMs, this);
    weighing_ = new Weighing(view_, {}, this);
    journal_ = std::make_unique<JournalRecorder>(view_, *weighing_);
    lights_ = new Lights(view_, devices_->lightController(), *journal_, {}, this);
    refusals_ = new RefusedWrites(view_, *journal_, this);
    registrar_ = new WeighingRegistrar(*weighing_, *journal_, this);
    lights_->setCurrentWeight([this] { return weighing_->currentValue(); });
    registrar_->setPositioned(
        [this] { return status_->current().positioned(StationSnapshot::Clock::now()); });
    http_ = new HttpServer(this);
    metrics_ = std::make_shared<StationMetrics>();
    sequence_ = new AutoSequence(
        *lights_, *journal_, view_, [this] { return status_->current(); },
        [this] { return devices_->lightController().ready(); }, this);
    status_ = new StationStatus(
        {*line_, *devices_, *weighing_, *lights_, *journal_, *http_, metrics_, sequence_}, view_,
        this);
    requests_ = std::make_unique<RequestDoor>(view_, *lights_, *registrar_, *refusals_,
                                              [this] { return status_->current(); });
    http_->setOptions(stationHttpOptions());
    http_->setPort(httpPortOf(DefaultNetPort));
    wireParts();
    wireHttp();
    wireMetrics();
    wireSequence();
}

Station::~Station() {
    // The parts' and the server's events call into the view: silence them before it goes.
    http_->stop();
    delete line_;
}

void Station::wireParts() {
    connect(line_, &SerialLine::changed, this, [this] {
        weighing_->setLineOpen(line_->isOpen());
        status_->publish();
    });
    connect(line_, &SerialLine::stateChanged, this, [this](SerialLine::State state) {
        status_->announce("line");
        Q_EMIT lineStateChanged(state);
    });
    connect(line_, &SerialLine::lineEvent, this,
            [this](const QString& event, const QString& detail) {
                weighing_->setLineOpen(line_->isOpen());
                journal_->line(event, line_->portName(), detail);
            });
    connect(line_, &SerialLine::closed, this, [this] {
        if (devices_->indicatorOnLine())
            weighing_->lineClosed();
    });
    connect(line_, &SerialLine::connected, this, [this](bool restored) {
        if (devices_->classicIndicatorInUse())
            devices_->classicIndicator().queryPointPosition();
        // The lights may have missed the all-red state of start-up (after a failed AutoOpen)
        // or a release: send them again the last state the line took, never a state that
        // was refused or failed meanwhile.
        if (restored && devices_->lightsOnLine())
            lights_->restore(QStringLiteral("reconnect push"));
    });
    connect(line_, &SerialLine::bytesIn, this, [this](const QByteArray& block) {
        if (devices_->indicatorOnLine())
            devices_->indicator().bytesIn(block);
    });
    wireIndicator();
    connect(devices_, &StationDevices::indicatorReplaced, this, &Station::wireIndicator);

    connect(weighing_, &Weighing::decoded, this, [this] { status_->announce("weight"); });
    connect(weighing_, &Weighing::wentStale, this, [this] { status_->announce("weight"); });
    connect(lights_, &Lights::changed, this, [this] { status_->publish(); });
    connect(lights_, &Lights::delivered, this, [this] { status_->announce("lights"); });
    connect(journal_.get(), &JournalRecorder::appended, this, &Station::journalAppended);
    connect(registrar_, &WeighingRegistrar::registered, this, [this] { status_->publish(); });
}

// The indicator in use tells the weighing, the log and the metrics what it decodes.
void Station::wireIndicator() {
    StationMetrics& m = *metrics_;
    Indicator* indicator = &devices_->indicator();
    connect(indicator, &Indicator::polled, this, [&m] { m.pollSent(); });
    connect(indicator, &Indicator::reading, this, [&m] { m.replyDecoded(); });
    connect(indicator, &Indicator::frameFaulted, this,
            [&m](FrameFault fault) { m.frameRejected(fault); });
    // The classic indicator logs its own faults (in debug mode); the others' come a few a
    // minute at most (RejectReport).
    if (!devices_->classicIndicatorInUse())
        connect(indicator, &Indicator::rejected, this, [this, indicator](const QString& cause) {
            logLine(indicator->name() + QStringLiteral(": ") + cause);
        });
    connect(indicator, &Indicator::reading, weighing_, &Weighing::take);
    connect(indicator, &Indicator::logLine, this, [this](const QString& text, bool everyPoll) {
        view_.logLine(text, everyPoll ? LogLine::Poll : LogLine::Event);
    });
    connect(indicator, &Indicator::pollingChanged, this, [this](bool on) {
        weighing_->setPolling(on);
        status_->publish();
        Q_EMIT pollingChanged(on);
    });
}

// The position sensors, when there are any, are read from start-up on; each change is an
// event, and losing them (or finding them again) a line in the log.
void Station::wireInputs() {
    PlatformInputs* inputs = devices_->inputs();
    if (!inputs)
        return;
    connect(inputs, &PlatformInputs::changed, this, [this, inputs, known = false]() mutable {
        if (known != inputs->beams().has_value()) {
            known = !known;
            logLine(known ? QStringLiteral("Датчики положения: на связи")
                          : QStringLiteral("Датчики положения потеряны: ") + inputs->problem());
        }
        status_->announce("inputs");
        sequence_->evaluate();
    });
    inputs->start();
}

// The sequence looks again at every change it depends on (and every tick besides); what it
// does is published, and its light commands' outcomes tell it whether the lights are seen.
void Station::wireSequence() {
    AutoSequence* seq = sequence_;
    connect(seq, &AutoSequence::changed, this, [this] { status_->announce("sequence"); });
    connect(weighing_, &Weighing::decoded, seq, &AutoSequence::evaluate);
    connect(weighing_, &Weighing::wentStale, seq, &AutoSequence::evaluate);
    connect(line_, &SerialLine::stateChanged, seq, &AutoSequence::evaluate);
    connect(registrar_, &WeighingRegistrar::registered, seq, &AutoSequence::weighingRegistered);
    connect(lights_, &Lights::commanded, seq, [seq](const QString&, Delivery delivery) {
        if (delivery == Delivery::Sent)
            seq->lightsFailed(false);
        else if (delivery != Delivery::Superseded && seq->running())
            seq->lightsFailed(true);
    });
    connect(seq, &AutoSequence::registerNow, this, [this, seq] {
        registrar_->submit(WeighingWrite{{}, {}, 0, QStringLiteral("sequence")},
                           HttpReply([seq](HttpAnswer) { seq->registrationDone(); }),
                           [this](const QString& cause) {
                               refusals_->refused(QStringLiteral("sequence"), cause);
                           });
    });
    requests_->setSequenceSwitch([this](const SequenceWrite& write) {
        const QString why = sequence_->setRunning(write.automatic, write.source);
        if (!why.isEmpty())
            return api::errorAnswer(409, why);
        status_->publish();
        return api::jsonAnswer(200, api::sequenceJson(*status_->snapshot()));
    });
}

// [Sequence]: a plan the interlocks refuse stops the start when Mode=auto asks for it; with
// Mode=off it is refused only when the sequence is switched on.
bool Station::loadSequence() {
    const SettingLookup lookup = lookupIn(*configFile_);
    const auto text = [&lookup](const char16_t* key) {
        return lookup(u"Sequence", QStringView(key)).value_or(QString());
    };
    const SequenceTexts texts{text(u"Mode"),           text(u"EmptyBelow"), text(u"IdleLights"),
                              text(u"OccupiedLights"), text(u"DoneLights"), text(u"AutoRegister")};
    const SequenceSettings read = readSequenceSettings(
        texts, readOccupiedRule(settings_.OccupiedAbove, settings_.EntryLights).rule,
        settings_.ExclusiveGreen);
    if (read.autoAtStart && !read.plan) {
        refuseStart(QStringLiteral("The automatic light sequence is refused: ") + read.error);
        return false;
    }
    sequence_->configure(read);
    return true;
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
    http_->onRead = [this](HttpRequestInfo& request) -> std::optional<HttpAnswer> {
        const std::shared_ptr<const StationSnapshot> now = status_->snapshot();
        if (!now)
            return std::nullopt;
        Routed routed = route(request, *now, StationSnapshot::Clock::now());
        if (routed.forMainThread()) {
            // A write, permitted or not: carried out on the main thread as routed here.
            request.routed = std::make_shared<const Routed>(std::move(routed));
            return std::nullopt;
        }
        return std::move(routed.answer);
    };
    http_->onReadServed = [this](const HttpRequestInfo& request) {
        requests_->showRequestLines(request);
    };
    http_->onCommandGet = [this](const HttpRequestInfo& request, const HttpReply& reply) {
        requests_->handle(request, reply);
    };
}

// The parts tell what happened; the metrics count it. The HTTP server's answers are counted
// on its I/O thread.
void Station::wireMetrics() {
    StationMetrics& m = *metrics_;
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
        const std::shared_ptr<const StationSnapshot> shown = status_->snapshot();
        if (shown && shown->journalWritable != journal_->writable())
            status_->publish();
    };
    http_->onAnswered = [metrics = metrics_](const HttpAnswered& a) {
        metrics->httpAnswered(a.path, a.status, a.duration);
    };
    metrics_->setSubscriberCount([server = http_] { return server->subscriberCount(); });
}

// ---- start-up and shutdown ------------------------------------------------------------

struct Station::LoadedKey {
    WeighingKey::Loaded key;
    QString path;
    std::shared_ptr<StationIdentity> identity;
};

void Station::start() {
    configFile_ = std::make_unique<IniFile>(configPath_);
    InitConfig(*configFile_);
    try {
        settingsReport_ = checkSettingsFile(*configFile_);
    } catch (const StationError& e) {
        // Nothing is loaded: never defaults in place of the file.
        settingsReport_.errors = QStringList{e.text()};
        settingsRefusal_ = e.text();
        reportSettings();
        return;
    }
    loadSettings();
    if (!loadSequence())
        return;
    const QString devicesProblem = devices_->useChosen(*configFile_, *lights_, *weighing_);
    wireInputs();
    status_->publish();
    reportSettings();
    const QString journalRefusal =
        journal_->open(settings_.JournalEnabled, settings_.JournalDir, settings_.JournalKeepDays,
                       settings_.JournalKeyFile);
    if (!journalRefusal.isEmpty()) {
        refuseStart(journalRefusal);
        return;
    }
    const JournalRecorder::PreviousRun previous = journal_->previousRun();
    LoadedKey key = loadWeighingKey();
    countConfigAtStart(key);
    JournalFacts identity;
    identity.insert(QStringLiteral("build"), QString::fromLatin1(key.identity->build));
    if (!key.identity->keyFingerprint.isEmpty())
        identity.insert(QStringLiteral("keyFingerprint"),
                        QString::fromLatin1(key.identity->keyFingerprint));
    if (journal_->dir())
        noteConfig(identity, configInForce_, key.identity->configChanges);
    journal_->started(QStringLiteral(KELVARIN_VERSION), previous, identity);
    useWeighingKey(key);
    if (!previous.lights.isEmpty())
        lights_->setLastRecorded(previous.lights);

    // With AutoOpen the port is opened before the first push, so that the all-red state
    // reaches the lights. A line no driver uses stays closed.
    if (settings_.AutoOpen && devices_->lineInUse())
        autoOpenAtStart();

    lights_->allRed(QStringLiteral("start-up"));
    weighing_->update();
    sequence_->begin();
    if (settings_.PollAtStart)
        setPolling(true);

    if (settings_.AutoStartNet)
        startHttp();
    if (!devicesProblem.isEmpty())
        throw StationError(devicesProblem);
}

// The weighings' key, made at the first start, and what identifies the running program.
Station::LoadedKey Station::loadWeighingKey() {
    LoadedKey loaded;
    loaded.path = QFileInfo(settings_.WeighingKeyFile).absoluteFilePath();
    loaded.key = WeighingKey::loadOrCreate(loaded.path);
    loaded.identity = std::make_shared<StationIdentity>();
    loaded.identity->version = QStringLiteral(KELVARIN_VERSION);
    loaded.identity->build = sha256OfFile(QCoreApplication::applicationFilePath());
    if (loaded.key.key) {
        loaded.identity->publicKeyPem = loaded.key.key->publicKeyPem();
        loaded.identity->keyFingerprint = loaded.key.key->fingerprint();
    }
    return loaded;
}

namespace {

// Secrets are compared through a digest keyed with the weighings' key: an Ed25519 signature is
// deterministic, so its hash is a keyed digest no one without the key can make or test guesses
// against.
ConfigSources configSourcesFor(std::shared_ptr<const WeighingKey> key, const QString& keyPath) {
    ConfigSources sources;
    sources.digest = [key](const QByteArray& text) -> QByteArray {
        if (!key)
            return {};
        const QByteArray signature = key->sign("kelvarin-settings-digest\n" + text);
        if (signature.isEmpty())
            return {};
        return QCryptographicHash::hash(signature, QCryptographicHash::Sha256).toHex();
    };
    sources.fileContents = [keyPath](const SettingKey& setting, const QString& value) {
        const bool weighingKey = setting.section == u"Weighing" && setting.key == u"KeyFile";
        QFile file(weighingKey ? keyPath : value);
        if (value.isEmpty() || !file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.read(1 << 16);
    };
    return sources;
}

} // namespace

void Station::countConfigAtStart(LoadedKey& key) {
    configSources_ = configSourcesFor(key.key.key, key.path);
    configInForce_ = configValues(*configFile_, configSources_);
    const std::optional<QString> dir = journal_->dir();
    if (!dir)
        return;
    const ConfigHistory history = configHistory(*dir);
    qint64 count = history.changes;
    const QList<ConfigChange> changes =
        history.settings ? configChanges(*history.settings, configInForce_) : QList<ConfigChange>();
    if (!changes.isEmpty())
        journal_->configChanged(
            configChangeRecord(changes, configInForce_, ++count, QStringLiteral("start")));
    key.identity->configChanges = count;
}

// A save through the settings dialog (written whole or in part).
void Station::countConfigChange(const QString& source) {
    if (!journal_->dir() || !identity_)
        return;
    const ConfigValues now = configValues(*configFile_, configSources_);
    const QList<ConfigChange> changes = configChanges(configInForce_, now);
    if (changes.isEmpty())
        return;
    configInForce_ = now;
    auto identity = std::make_shared<StationIdentity>(*identity_);
    ++identity->configChanges;
    journal_->configChanged(configChangeRecord(changes, now, identity->configChanges, source));
    identity_ = identity;
    status_->setIdentity(identity_);
    status_->publish();
}

// A key made now is said in the journal and on standard error (the service's log), not in
// the operator's log, whose lines at start stay as they were; a key file that cannot be used
// is the operator's business and leaves registrations refused (503), never a new key in its
// place.
void Station::useWeighingKey(const LoadedKey& loaded) {
    if (loaded.key.created) {
        const QString told =
            QStringLiteral("Weighing key made: %1 (SHA-256 of the public key %2)")
                .arg(loaded.path, QString::fromLatin1(loaded.identity->keyFingerprint));
        std::fprintf(stderr, "%s\n", told.toLocal8Bit().constData());
        journal_->weighingKeyMade(loaded.identity->keyFingerprint);
    }
    if (!loaded.key.error.isEmpty())
        logLine(QStringLiteral("Взвешивания не регистрируются: ") + loaded.key.error);
    registrar_->setKey(loaded.key.key, loaded.key.error);
    identity_ = loaded.identity;
    status_->setIdentity(identity_);
    status_->publish();
}

void Station::startHttp() {
    if (!settingsReport_.errors.isEmpty()) {
        const QString why = httpRefusedText(settingsReport_);
        settingsRefusal_ = why;
        logLine(why);
        view_.showNetworkPanel(QStringLiteral("Сеть выключена"));
        return;
    }
    http_->setPort(httpPortOf(settings_.NetPort));
    http_->start();
    view_.showNetworkPanel(QStringLiteral("Сетевой ") + QString::number(http_->port()) +
                           QStringLiteral(" открыт"));
}

// Nothing more starts: no line, no lights sent, no HTTP server. The log says why at once, a
// box once start-up is over; headless, the program ends with an error (settingsRefusal()).
void Station::refuseStart(const QString& why) {
    settingsRefusal_ = why;
    logLine(why);
    view_.showNetworkPanel(QStringLiteral("Сеть выключена"));
    QMetaObject::invokeMethod(
        this, [this, why] { view_.showMessage(MessageKind::Error, why); }, Qt::QueuedConnection);
}

// Each finding in the log at once; the view's report (standard error, a box) once start-up
// is over, as a failed AutoOpen is shown: nobody may be there to answer a box.
void Station::reportSettings() {
    if (settingsReport_.empty())
        return;
    logSettingsReport(view_, settingsReport_);
    QMetaObject::invokeMethod(
        this,
        [this] { view_.showSettingsReport(settingsReport_.warnings, settingsReport_.errors); },
        Qt::QueuedConnection);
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
    registrar_->setOptions(
        {settings_.WeighingMinWeight, settings_.WeighingZeroBand, settings_.WeighingUnit});
    const OccupiedRuleRead occupied =
        readOccupiedRule(settings_.OccupiedAbove, settings_.EntryLights);
    if (!occupied.error.isEmpty())
        settingsReport_.warnings << occupied.error;
    lights_->setOptions(
        {settings_.ExclusiveGreen, settings_.AllRedOnExit, settings_.DebugMode, occupied.rule});
    line_->setDebug(settings_.DebugMode);
    requests_->setDebug(settings_.DebugMode);
    devices_->classicIndicator().setDebug(settings_.DebugMode);
    applySettings();
    auto access = std::make_shared<WriteAccess>(settings_.WriteToken, settings_.AllowWrite);
    if (!access->allowed().badEntries().isEmpty())
        logLine(QStringLiteral("AllowWrite: не адреса, пропущены: ") +
                printable(access->allowed().badEntries().join(u' ')));
    status_->setFromSettings(
        {settings_.DebugMode, std::move(access),
         std::make_shared<const BrowserRules>(BrowserRules::forThisMachine(settings_.AllowHost)),
         settingsReport_.warnings, occupied.rule.occupiedAbove});
    status_->publish();
}

// The settings a save may change, handed to the parts that use them.
void Station::applySettings() {
    line_->setReconnect(settings_.AutoOpen);
    devices_->classicIndicator().setAddress(settings_.WeightNum);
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
    sequence_->halt();
    if (PlatformInputs* inputs = devices_->inputs())
        inputs->stop();
    line_->setReconnect(false);
    setPolling(false);
    line_->stopReconnecting();
    lights_->release(QStringLiteral("exit"));
    line_->close();
    registrar_->finishWaiting();
    if (http_->active())
        http_->stop();
    refusals_->flush();
    journal_->program(QStringLiteral("stop"), QStringLiteral(KELVARIN_VERSION));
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
        countConfigChange(QStringLiteral("settings dialog"));
        throw;
    }
    applySettings();
    countConfigChange(QStringLiteral("settings dialog"));
}

// ---- the line, the lights, the weight -------------------------------------------------

void Station::toggleConnection() {
    if (line_->portName().isEmpty()) {
        view_.showMessage(MessageKind::Information, NoPortNameText);
        return;
    }
    if (line_->isOpen()) {
        if (devices_->lightsOnLine())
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
    return devices_->indicator();
}

void Station::pressLightButton(int n) {
    lights_->pressButton(n);
}

void Station::queryWeight() {
    if (devices_->classicIndicatorInUse())
        devices_->classicIndicator().queryWeight();
}

void Station::setPolling(bool on) {
    devices_->indicator().setPolling(on);
}

bool Station::polling() const {
    return devices_->indicator().polling();
}

void Station::sendTestPacket() {
    if (devices_->classicIndicatorInUse())
        devices_->classicIndicator().queryDeviceType();
}

void Station::sendText(const QString& hexText) {
    line_->sendText(hexText);
}

std::optional<QString> Station::journalDir() const {
    return journal_->dir();
}

} // namespace kelvarin
