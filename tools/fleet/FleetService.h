#pragma once

// The office program without its broker connection: it takes the stations' messages, keeps
// the board and the journal copies, streams every change to the page, serves HTTP and turns
// a light request into a command on the broker, answering when the station's result comes.
// The broker connection is handed in as a function that publishes, so that tests and the
// program share this whole part.

#include "FleetApi.h"
#include "FleetBoard.h"
#include "FleetSettings.h"
#include "JournalCopy.h"
#include "StationGate.h"
#include "WeighingIndex.h"
#include "io/BrowserRules.h"
#include "io/HttpServer.h"
#include "journal/RefusalDigest.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace kelvarin::fleet {

struct ServiceOptions {
    FleetSettings settings;
    QString topicRoot = QStringLiteral("kelvarin");
    std::chrono::milliseconds commandTimeout{5000};
    std::chrono::milliseconds tickInterval{1000};
    // Stations beyond this many are not taken in: a publisher that makes up names cannot
    // grow the program without bound (the broker's access rules are the real fence).
    int maxStations = 1000;
    // The command key ([Mqtt] CommandKey), the stations' own: commands are signed with it,
    // results must be. Empty: no command is sent (503).
    QByteArray commandKey;
};

class FleetService : public QObject {
    Q_OBJECT
public:
    // Publishes on the broker: true when the message was handed to it.
    using Publish = std::function<bool(const QString& topic, const QByteArray& payload)>;

    FleetService(ServiceOptions options, Publish publish, QObject* parent = nullptr);
    ~FleetService() override;

    // Starts the HTTP server (throws StationError when it cannot listen) and the clock.
    void start();
    void stop();

    // A message on a topic under the root, on the owning thread.
    void takeMessage(const QString& topic, const QByteArray& payload);
    // The program's own link to the broker.
    void setBrokerConnected(bool connected);

    const FleetBoard& board() const { return board_; }
    // Messages from stations outside [Stations] Allow, counted since the start.
    qint64 outsideMessages() const { return outsideMessages_; }
    HttpServer& http() { return *http_; }

Q_SIGNALS:
    // A line for the program's log (never carries a token).
    void logLine(const QString& text);

private:
    struct Pending {
        StationId id;
        HttpReply reply;
        QTimer* timer; // a child of the service, deleted later when the command ends
    };

    void serve(const HttpRequestInfo& request, const HttpReply& reply);
    void sendCommand(const LightsCommand& command, const HttpReply& reply);
    void takeResult(const StationId& id, const QByteArray& payload);
    // Ends a waiting command: its entry goes, its reply comes back to be answered.
    HttpReply endCommand(std::map<QString, Pending>::iterator it);
    void takeJournal(const StationId& id, const QByteArray& line, const QDateTime& now);
    JournalCopy* copyOf(const StationId& id, QString& error);
    // The station's weighings, read from its copy the first time (none when the copy cannot
    // be opened).
    WeighingIndex* weighingsOf(const StationId& id);
    void takeIdentity(const StationId& id, const QByteArray& payload, const QDateTime& now);
    void takeWeighings(const StationId& id, const std::vector<JournalRecord>& records,
                       const QDateTime& now);
    void announce(const StationId& id);
    void logRefusal(const JournalRecord& record);

    ServiceOptions options_;
    Publish publish_;
    FleetBoard board_;
    BrowserRules browser_;
    RefusalDigest refusals_; // refused light commands: one log line per address and cause a minute
    std::unique_ptr<HttpServer> http_;
    std::map<StationId, std::unique_ptr<JournalCopy>> copies_;
    std::map<StationId, WeighingIndex> weighings_;
    std::map<QString, Pending> pending_; // by command id
    QTimer tick_;
    bool brokerConnected_ = false;
    bool toldFull_ = false;
    StationPatterns allowed_;
    qint64 outsideMessages_ = 0; // messages of stations [Stations] Allow does not name
    QSet<QString> toldOutside_;  // those logged (at most MaxTold)
    QSet<QString> toldRefused_;  // "station cause" pairs logged (at most MaxTold)
    quint64 commandCount_ = 0;
};

// Whether a site's or station's name may be a folder's: not empty, not "." or "..", no
// separators or control characters.
bool usableFolderName(const QString& name);

} // namespace kelvarin::fleet
