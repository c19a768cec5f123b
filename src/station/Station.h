#pragma once

#include "core/Settings.h"
#include "station/ConfigCounter.h"
#include "station/SerialLine.h"
#include "station/SettingsReport.h"
#include "station/StationView.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace kelvarin {

class AutoSequence;
class HttpServer;
class Indicator;
class IniFile;
class JournalRecorder;
class Lights;
class RefusedWrites;
class RequestDoor;
class StationDevices;
class StationMetrics;
class StationStatus;
struct StationIdentity;
class Weighing;
class WeighingRegistrar;

// The station's intervals; tests shorten them.
struct StationTimings {
    int pollIntervalMs = 350;       // the weight is polled this often while polling is on
    int reconnectIntervalMs = 3000; // a lost line is tried again this often (AutoOpen)
};

// The weighing station without its window: it wires the serial line, the devices, the
// lights, the weighing, the journal, the HTTP server, the door of requests and the status
// together, and owns the start-up and shutdown order. It shows what happens through its
// StationView and lives on the main thread.
class Station : public QObject {
    Q_OBJECT
public:
    using LineState = SerialLine::State;

    using Options = StationTimings;

    // `configPath` is the settings file, read and written by this station.
    Station(StationView& view, const QString& configPath, Options options = {},
            QObject* parent = nullptr);
    ~Station() override;

    // Start-up: reads and checks the settings file (creating it with defaults), opens the
    // port when AutoOpen is on, sends the all-red state and starts the HTTP server when
    // AutoStartNet is on and the settings leave its protection clear. A file that exists but
    // is no text is reported as a settings error, and nothing is loaded. Throws StationError
    // when the file cannot be created or the server cannot listen; what went before stays
    // done. Device settings that cannot be used, or a line recording that cannot be written,
    // are thrown once the rest has started (the station then runs with no devices, or
    // without the recording).
    void start();
    // What start-up found in the settings file.
    const SettingsReport& settingsReport() const { return settingsReport_; }
    // Why the settings keep the station from running as asked (the file is no text, the HTTP
    // server was kept from starting by an error in it, the journal's key file cannot be used,
    // or another program keeps the journal), for a service manager to see the program fail;
    // empty when they do not.
    const QString& settingsRefusal() const { return settingsRefusal_; }
    // Shutdown: stops polling and reconnecting, lets go of the lights, closes the port and
    // the server.
    void shutdown();

    const kelvarin::Settings& settings() const { return settings_; }
    // The number of the weighing indicator takes effect at once; a save writes the given
    // values to the settings file and to the settings (throws StationError).
    void setWeightNum(qint32 n);
    void saveConfig(const SavedValues& values);

    // The parts.
    SerialLine& serialLine() { return *line_; }
    const SerialLine& serialLine() const { return *line_; }
    Lights& lights() { return *lights_; }
    const Lights& lights() const { return *lights_; }
    const Weighing& weighing() const { return *weighing_; }
    // Registered weighings (POST /api/weighings).
    WeighingRegistrar& weighings() { return *registrar_; }
    Indicator& indicator();
    HttpServer& httpServer() { return *http_; }
    const HttpServer& httpServer() const { return *http_; }
    // The main thread's door for HTTP requests handed over and the broker's light commands.
    RequestDoor& requests() { return *requests_; }
    // What the station is: its snapshot, its events, the broker link's state in them.
    StationStatus& status() { return *status_; }
    const StationStatus& status() const { return *status_; }

    // The serial line.
    LineState lineState() const { return line_->state(); }
    // Opens a closed port, closes an open one; with no port name, tells the operator.
    void toggleConnection();
    void connectLine();    // opens the port unless it is open
    void disconnectLine(); // stops reconnecting, closes the port
    LineSettings lineSettings() const { return line_->settings(); }
    void applyLineSettings(const LineSettings& settings) { line_->applySettings(settings); }

    // The lights: a press of button n (see Lights::pressButton).
    void pressLightButton(int n);

    // Weighing.
    void queryWeight(); // one weight query, when the port is open
    void setPolling(bool on);
    bool polling() const;

    // Debug tools: the device type query, and the bytes of a hex text typed by the operator.
    void sendTestPacket();
    void sendText(const QString& hexText);

    // The journal of record's folder, absolute (a relative [Journal] Dir is taken from the
    // working directory); none while the journal is off.
    std::optional<QString> journalDir() const;

    // The settings file as read at start-up; none before start() read it.
    const IniFile* settingsFile() const { return configFile_.get(); }
    // One line in the operator log.
    void logLine(const QString& text) { view_.logLine(text, LogLine::Event); }

Q_SIGNALS:
    void lineStateChanged(kelvarin::SerialLine::State state);
    void pollingChanged(bool on);
    void journalAppended(std::uint64_t seq); // a record is on the disk

private:
    void wireParts();
    void wireIndicator();
    void wireInputs();
    void wireSequence();
    bool loadSequence();
    void wireHttp();
    void wireMetrics();
    void loadSettings();
    void reportSettings();
    void refuseStart(const QString& why);
    void startHttp();
    void applySettings();
    void autoOpenAtStart();
    struct LoadedKey;
    LoadedKey loadWeighingKey();
    void useWeighingKey(const LoadedKey& loaded);
    // Compares the settings in force with those the journal last told of (at start), or with
    // those before a save; a difference is one `config`/`change` record.
    void countConfigAtStart(LoadedKey& key);
    void countConfigChange(const QString& source);

    StationView& view_;
    QString configPath_;
    std::unique_ptr<IniFile> configFile_;
    SettingsReport settingsReport_;
    QString settingsRefusal_;
    kelvarin::Settings settings_;

    SerialLine* line_;
    StationDevices* devices_;
    Weighing* weighing_;
    WeighingRegistrar* registrar_;
    std::unique_ptr<JournalRecorder> journal_;
    Lights* lights_;
    RefusedWrites* refusals_;
    std::unique_ptr<RequestDoor> requests_;
    HttpServer* http_;
    std::shared_ptr<StationMetrics> metrics_;
    StationStatus* status_;
    std::shared_ptr<const StationIdentity> identity_;
    ConfigSources configSources_;
    ConfigValues configInForce_;
    AutoSequence* sequence_;
};

} // namespace kelvarin
