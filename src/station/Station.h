#pragma once

#include "core/HttpKeys.h"
#include "core/Settings.h"
#include "core/StableWeight.h"
#include "core/TrafficLights.h"
#include "io/ComPort.h"
#include "io/HttpServer.h"
#include "journal/JournalWriter.h"
#include "station/StationSnapshot.h"
#include "station/StationView.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QTimer;

namespace kelvarin {

class IniFile;
class WriteAccess;

// What became of a command to the line.
enum class Delivery { Sent, NotConnected, LineLost, TimedOut };
// The short reason an HTTP answer gives for a command that did not go out whole.
QString deliveryReason(Delivery delivery);
// Told once the line has taken a command, or given up on it. Must not throw.
using DeliveryDone = std::function<void(Delivery)>;

// The weighing station without its window: the settings file, the serial line and its
// reconnection, the weight polling and decoding, the four lights, the HTTP keys, and the
// start-up and shutdown sequences. It shows what happens through its StationView and lives
// on the main thread.
class Station : public QObject {
    Q_OBJECT
public:
    enum class LineState { Closed, Open, Reconnecting };
    Q_ENUM(LineState)

    // The weight is polled this often while polling is on.
    static constexpr int PollIntervalMs = 350;
    // A lost line is tried again this often while AutoOpen is on.
    static constexpr int ReconnectIntervalMs = 3000;

    // `configPath` is the settings file, read and written by this station.
    Station(StationView& view, const QString& configPath, QObject* parent = nullptr);
    ~Station() override;

    // Program-wide values.
    QString ConfigFileName;
    std::unique_ptr<IniFile> ConfigFile;
    kelvarin::Settings Settings;
    kelvarin::TrafficLightState TrafficLightState;
    double CurrentWeight = 0;

    // Components.
    ComPort* ComPort1;
    HttpServer* HTTPServer;
    QTimer* TimerWeight;
    QTimer* ReconnectTimer;

    // Start-up: reads the settings file (creating it with defaults), opens the port when
    // AutoOpen is on, sends the all-red state and starts the HTTP server when AutoStartNet
    // is on. Throws StationError when the file cannot be created or the server cannot
    // listen; what went before stays done.
    void FormCreate();
    void InitConfig();
    void LoadConfig();
    // Shutdown: stops polling and reconnecting, closes the port and the server.
    void FormClose();

    // The operator log.
    void OperatorLog(const QString& text, LogLine kind = LogLine::Event);
    void OutPacketHex(const QByteArray& myPacket, LogLine kind = LogLine::Event);

    // Lights: sends the state command of TrafficLightState, journals the change as made by
    // `source` ("button 3", "http <address>", "start-up", ...) once the line has taken the
    // command, and shows it (the pictures follow the flags whatever became of the command).
    // Neither waits for the line: `done` hears what became of the command, after its record
    // (at once when the port is not open).
    void SetStateTrafficLight(const QString& source, DeliveryDone done = {});
    void SendPacket(const QByteArray& packet, DeliveryDone done = {});
    // A press of lamp button n (1 to 8: the upper lamp sets red, the lower green) or arrow
    // button n (9 to 12: toggles light n - 8). A press that would leave two lights green
    // under ExclusiveGreen beeps, logs one line and changes nothing.
    void pressLightButton(int n);
    // Whether `state` breaks the ExclusiveGreen rule.
    bool conflictingGreens(const kelvarin::TrafficLightState& state) const;

    // The serial line.
    LineState lineState() const { return lineState_; }
    // Opens a closed port, closes an open one; with no port name, tells the operator.
    void toggleConnection();
    void connectLine();    // opens the port unless it is open
    void disconnectLine(); // stops reconnecting, closes the port
    void GetPointPosition();
    LineSettings lineSettings() const;
    void applyLineSettings(const LineSettings& settings);

    // Weighing.
    void queryWeight(); // one weight query, when the port is open
    void setPolling(bool on);
    bool polling() const;
    void DecodeWeightReply(const QByteArray& block);
    double GetWeight() const { return CurrentWeight; }
    // Whether the weight is current: the port open and a reply decoded within MaxAgeMs
    // (always, with MaxAgeMs 0); otherwise why not ("port not open", "polling is off",
    // "none decoded yet", "last reply N ms ago").
    bool weightCurrent() const;
    QString staleReason() const;

    // Debug tools: the device type query, and the bytes of a hex text typed by the operator.
    void sendTestPacket();
    void sendText(const QString& hexText);

    // Settings: the number of the weighing indicator takes effect at once; a save writes
    // the given values to the settings file and to Settings (throws StationError).
    void setWeightNum(qint32 n) { Settings.WeightNum = n; }
    void saveConfig(const SavedValues& values);

    // The journal of record's folder, absolute (a relative [Journal] Dir is taken from the
    // working directory); none while the journal is off.
    std::optional<QString> journalDir() const;

    // The latest published snapshot; any thread may ask.
    std::shared_ptr<const StationSnapshot> snapshot() const;
    // Publishes what the station is now. Every change publishes; a test that sets a member
    // directly publishes it so.
    void publish();

    // HTTP. A request that only reads is answered on the HTTP thread from the snapshot
    // (answerRead); every other one is handed to the main thread (HTTPServerCommandGet).
    std::optional<HttpAnswer> answerRead(const HttpRequestInfo& request) const;
    void HTTPServerConnect();
    // A request that sets the lights is answered once the line has taken its command.
    void HTTPServerCommandGet(const HttpRequestInfo& request, const HttpReply& reply);
    void HTTPServerDisconnect();

    // ---- broker (MQTT) hooks ----
    // A light command from the broker: WriteToken, then the one path of light writes
    // (strict value, ExclusiveGreen, delivery, journal as `source`); `done` hears the status
    // (200, 400, 401, 409, 503) and the reason once the line has taken the command.
    void setLightsFromBroker(const QString& state, const QString& token, const QString& source,
                             std::function<void(int, QString)> done);
    // The "mqtt" member of /api/status; an empty object leaves it out.
    void setBrokerStatus(const QJsonObject& status);

Q_SIGNALS:
    void lineStateChanged(kelvarin::Station::LineState state);
    void pollingChanged(bool on);
    void published();                        // a new snapshot: the status may have changed
    void journalAppended(std::uint64_t seq); // a record is on the disk

private:
    void ComPort1AfterOpen();
    void ComPort1AfterClose();
    void ComPort1RxChar(int Count);
    void TimerWeightTimer();
    void autoOpenAtStart();
    void lineLost(const QString& errorText);
    void startReconnecting();
    void stopReconnecting();
    void tryReconnect();
    void updateLineState();
    void updateWeightCurrent();
    // All red before the station lets go of the lights (`source`: exit, disconnect).
    void releaseLights(const QString& source);
    struct LightsReply;
    KeyAnswer setTrafficFromHttp(QStringView value, const QString& source,
                                 const std::shared_ptr<LightsReply>& reply);
    // The journal of record: opened at start-up when [Journal] Enabled; a record that
    // cannot be written gives one log line (until one can again) and the station goes on.
    void openJournal();
    void recordLightChange(const QString& source, const QString& from, const QString& to,
                           Delivery delivery);
    void recordEvent(JournalKind kind, const QString& event, const QString& detail = {});
    void appendToJournal(JournalRecord record);
    JournalWeight journalWeight() const;
    // The one path by which HTTP sets the lights (the classic key and the JSON interface):
    // 409 under ExclusiveGreen, 503 when the command did not reach the port whole (told
    // through `reply` once the line has taken it).
    KeyAnswer setLightsFromHttp(const QString& state, const QString& source,
                                const std::shared_ptr<LightsReply>& reply);
    void lightsDelivered(std::uint64_t seq, Delivery delivery);
    // Adds an event of this type, made from what the station is now, to the HTTP server's
    // stream ("weight", "lights", "line").
    void announce(std::string_view type);
    // Runs a handler of the station's own events; an error goes to the view.
    template <typename F> void guard(F&& handler);

    StationView& view_;
    LineState lineState_ = LineState::Closed;
    bool closing_ = false;
    // The weight as decoded; `decodedAt_` is cleared when the port closes.
    QString weightText_ = QStringLiteral("0");
    std::uint64_t weightSeq_ = 0;
    std::optional<StationSnapshot::Clock::time_point> decodedAt_;
    std::uint64_t lightsSeq_ = 0;
    // Beyond the classic keys: the stable mark, who set the lights and when, who may.
    StableWeight stableWeight_{1000, 0};
    bool weightSettled_ = false;
    bool shownStable_ = false;
    QString lightsSource_ = QStringLiteral("start-up"); // the next push's source
    QString lightsChangedAt_;
    bool lightsDelivered_ = false;
    std::shared_ptr<const WriteAccess> writeAccess_;
    void showStable();
    StationSnapshot currentSnapshot() const;
    void debugRequestLines(const HttpRequestInfo& request);
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const StationSnapshot> snapshot_;
    QTimer* staleTimer_;
    bool shownCurrent_ = true;
    std::unique_ptr<JournalWriter> journal_;
    bool journalFailing_ = false;
    QString journaledLights_; // the lights as the last light change record left them
    QJsonObject brokerStatus_;
};

} // namespace kelvarin
