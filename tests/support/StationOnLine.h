#pragma once

#include "devices/Indicator.h"
#include "io/HttpServer.h"
#include "station/Lights.h"
#include "station/Station.h"
#include "station/Weighing.h"
#include "support/AppDir.h"
#include "support/PtyPair.h"
#include "support/RecordingView.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <memory>

namespace kelvarin::test {

// What goes into the station's "config.ini" besides the port.
struct LineConfig {
    bool debug = false;
    bool autoOpen = false;
    int weightNum = 1;
    int maxAgeMs = -1; // [Weight] MaxAgeMs, written when not negative
    bool pollAtStart = false;
    // The port name; empty means the pseudo-terminal's slave.
    QString port;
    bool portGiven = false; // write `port` even when it is empty
    // The [Network] section's values, written when `netPort` is not empty: the text of
    // NetPort as it stands in the file, and AutoStart.
    QString netPort;
    bool autoStartNet = false;
    // Further lines at the end of the file, e.g. "[Safety]\nExclusiveGreen=1\n".
    QByteArray extra = {};
    // Further keys of the [Weight] and [Network] sections, e.g. "StableMs=300\n".
    QByteArray weightKeys = {};
    QByteArray networkKeys = {};
    // The station's intervals (polling, reconnecting).
    StationTimings timings = {};
};

// A station, without a window, whose configured port is a pseudo-terminal. The test plays
// the indicator and the light controller on the master side of `line`; `view` records what
// the station shows. Start-up has run; an error it threw is recorded as an error message,
// as the window shows it in a box.
class StationOnLine {
public:
    explicit StationOnLine(const LineConfig& config = {});

    PtyPair line;
    AppDir dir;
    RecordingView view;
    std::unique_ptr<Station> station;

    // The operator log, one entry per line.
    QStringList log() const { return view.log; }
    // Empties the operator log and drops whatever the line holds, for a clean start.
    void clearLogAndLine();
    // Opens the port as the connect button does; true when it is open afterwards.
    bool connectPort();
};

// The classic indicator's answer to a weight query, from number 1: `hundredths` / 100.
QByteArray weightReply(int hundredths);

// Runs the event loop until `done()` holds or the time is up; returns `done()`.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs = 3000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Reads `count` bytes from the master side of `line` while the event loop runs, so that
// timers of the station under test go on sending; returns what came within the time.
QByteArray receive(PtyPair& line, qsizetype count, int timeoutMs = 3000);

// The config text for `config` with `port` as the port name; the journal of record goes to
// `journalDir` unless `config.extra` has a [Journal] section.
// The weighings' key that a station started in this test's working folder uses by default,
// made before the first start: a key made at start would add its own record to the journal.
void makeDefaultWeighingKey();

QByteArray lineConfigText(const LineConfig& config, const QString& port,
                          const QString& journalDir = {});

} // namespace kelvarin::test
