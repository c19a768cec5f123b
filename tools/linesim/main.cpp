// kelvarin-linesim: a serial line with a weighing indicator and a light controller on its
// far end, for running the station without the devices. See --help.

#include "DeviceFrames.h"
#include "LineSimulator.h"
#include "app/QuitSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <unistd.h>

using namespace kelvarin::linesim;

namespace {

// Typed commands, one a line; the end of input ends the simulator.
void watchStdin(QCoreApplication& app, LineSimulator& sim) {
    // The notifier belongs to app, while the lambda refers to sim, so sim must live as long as the
    // event loop runs.
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, &sim, notifier] {
        // Holds the start of a line whose end has not arrived yet, so it must outlast a single
        // call.
        static QByteArray pending;
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // At the end of input the descriptor stays readable, so the notifier would keep firing
            // until the loop has ended.
            notifier->setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, n);
        // One read can bring several commands, for example from a pipe; each complete line runs in
        // turn and the remainder waits.
        for (qsizetype eol; (eol = pending.indexOf('\n')) >= 0;) {
            sim.command(QString::fromLocal8Bit(pending.left(eol)));
            pending.remove(0, eol + 1);
        }
    });
}

// Replaces a symbolic link, such as one left by a run that was killed, but refuses to touch a real
// file or directory at that path.
bool makeLink(const QString& link, const QString& target) {
    const QFileInfo info(link);
    // This has to be asked before exists(), which follows the link and reports false when its
    // target is gone, as it is for the pseudo-terminal of an ended run.
    if (info.isSymLink())
        QFile::remove(link);
    else if (info.exists()) {
        say(QStringLiteral("%1 exists and is not a link; not replaced").arg(link));
        return false;
    }
    if (!QFile::link(target, link)) {
        say(QStringLiteral("Cannot make the link %1").arg(link));
        return false;
    }
    return true;
}

} // namespace

// Returns 2 for a bad option or an unusable recording, 1 when the line, the Modbus server or the
// link cannot be set up, and otherwise the event loop's result.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvarin-linesim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Opens a pseudo-terminal and plays the devices on its far end: a weighing\n"
            "indicator answering the weight query (0x2E) and the device-type query (0x49),\n"
            "and the light controller at address 31, whose commands are printed as\n"
            "\"Lights: 1 green, 2 red, ...\". The first line printed is \"Line: <path>\":\n"
            "give that path to the station as its port. The station may close and reopen\n"
            "the port as often as it likes.\n\n") +
        LineSimulator::commandHelp() +
        QStringLiteral("\n\nThe simulator ends on SIGINT, SIGTERM or SIGHUP, and at the end of "
                       "standard\ninput (Ctrl-D) unless --no-stdin is given. Use --no-stdin "
                       "when it runs in the\nbackground."));
    parser.addHelpOption();
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("The indicator's network number (1)."),
                                     QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption weight(QStringLiteral("weight"),
                                    QStringLiteral("Fixed weight, 0 to 655.35 (12.34)."),
                                    QStringLiteral("X"), QStringLiteral("12.34"));
    const QCommandLineOption ramp(QStringLiteral("ramp"),
                                  QStringLiteral("The weight moves slowly up and down."));
    const QCommandLineOption garbage(QStringLiteral("garbage"),
                                     QStringLiteral("Random bytes on the line now and then."));
    const QCommandLineOption split(QStringLiteral("split"),
                                   QStringLiteral("Replies go out in two pieces."));
    const QCommandLineOption silent(QStringLiteral("silent"),
                                    QStringLiteral("The indicator answers nothing."));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Show every byte on the line."));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Make a symbolic link PATH to the line, removed at exit."),
        QStringLiteral("PATH"));
    const QCommandLineOption noStdin(QStringLiteral("no-stdin"),
                                     QStringLiteral("Read no commands from standard input."));
    // The preset names come from the same list that checks the value below, so the help text
    // cannot offer a preset that is then refused.
    const QCommandLineOption indicator(
        QStringLiteral("indicator"),
        QStringLiteral("The indicator on the line: classic (the default) or ascii:<preset>, an\n"
                       "ASCII indicator streaming a frame every 100 ms (presets: %1).")
            .arg(asciiIndicatorPresets().join(", ")),
        QStringLiteral("KIND"), QStringLiteral("classic"));
    const QCommandLineOption modbusTcp(
        QStringLiteral("modbus-tcp"),
        QStringLiteral("Also a Modbus TCP device on 127.0.0.1:PORT (unit 1): the weight in\n"
                       "registers 0-1 (int32, hundredths), 2-3 (float32, kg), status in 4\n"
                       "(bit 0 stable), holding and input alike; a relay board on coils 0-7\n"
                       "(red, green of lights 1-4), printed as \"Lights: ...\"; an I/O module\n"
                       "with the platform's entry and exit beams on discrete inputs 0 and 1."),
        QStringLiteral("PORT"));
    const QCommandLineOption replay(
        QStringLiteral("replay"),
        QStringLiteral("Play back the device side (the \"in\" bytes) of a line recording\n"
                       "([Debug] RecordLine) with its timing, from the start each time the\n"
                       "line is opened; the indicator answers nothing else."),
        QStringLiteral("FILE"));
    const QCommandLineOption replayPort(
        QStringLiteral("replay-port"),
        QStringLiteral("The recorded port to play back (the first one in the file)."),
        QStringLiteral("NAME"));
    parser.addOptions({address, weight, ramp, garbage, split, silent, verbose, link, noStdin,
                       indicator, modbusTcp, replay, replayPort});
    // Handles --help and unknown options itself by printing and ending the program, so the code
    // below sees only options that were parsed.
    parser.process(app);

    Options options;
    bool ok = false;
    options.address = parser.value(address).toInt(&ok);
    if (!ok || options.address < 0 || options.address > 255) {
        say(QStringLiteral("--address must be a number from 0 to 255"));
        return 2;
    }
    // Takes a decimal comma as well as a point, like the typed w command. The copy is needed
    // because replace() works in place.
    const double kg = QString(parser.value(weight)).replace(',', '.').toDouble(&ok);
    if (!ok || kg < 0 || kg > 655.35) {
        say(QStringLiteral("--weight must be a number from 0 to 655.35"));
        return 2;
    }
    // Rounds to the nearest hundredth, as a plain cast could lose one.
    options.hundredths = int(kg * 100 + 0.5);
    options.ramp = parser.isSet(ramp);
    options.garbage = parser.isSet(garbage);
    options.split = parser.isSet(split);
    options.silent = parser.isSet(silent);
    options.verbose = parser.isSet(verbose);
    const QString kind = parser.value(indicator);
    // "ascii:" is 6 characters long, so "ascii:stx" leaves "stx". A name that is not in the list
    // ends in the error below, since it is not "classic" either.
    if (kind.startsWith(QStringLiteral("ascii:")) &&
        asciiIndicatorPresets().contains(kind.mid(6))) {
        options.asciiPreset = kind.mid(6);
    } else if (kind != QStringLiteral("classic")) {
        say(QStringLiteral("--indicator must be classic or ascii:<preset> (%1)")
                .arg(asciiIndicatorPresets().join(", ")));
        return 2;
    }
    if (parser.isSet(modbusTcp)) {
        const int port = parser.value(modbusTcp).toInt(&ok);
        // Port 0 is refused because a modbusTcpPort of 0 stands for no Modbus device.
        if (!ok || port < 1 || port > 65535) {
            say(QStringLiteral("--modbus-tcp must be a port number"));
            return 2;
        }
        options.modbusTcpPort = quint16(port);
    }
    if (parser.isSet(replay)) {
        QFile file(parser.value(replay));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            say(QStringLiteral("Cannot read %1").arg(file.fileName()));
            return 2;
        }
        QString port = parser.value(replayPort);
        // Lines that do not parse as a record are passed over, so other text in the file does no
        // harm.
        while (!file.atEnd()) {
            const auto record = kelvarin::parseLineRecord(QString::fromUtf8(file.readLine()));
            if (!record)
                continue;
            // Without --replay-port the first record that parses sets the port, whichever
            // direction its bytes went; records of other ports are then left out.
            if (port.isEmpty())
                port = record->port;
            // Only bytes that came in from the device are kept, as the program under test sends
            // its own side again.
            if (record->port == port && record->kind == kelvarin::LineRecord::Kind::In)
                options.replay.append(*record);
        }
        // An empty list would count as no replay at all and the indicator would answer queries as
        // usual, so it is an error here.
        if (options.replay.isEmpty()) {
            say(QStringLiteral("%1 holds no bytes in from %2").arg(file.fileName(), port));
            return 2;
        }
    }

    // SIGINT, SIGTERM and SIGHUP end the event loop, so the link is removed.
    kelvarin::installQuitHandler(&app, [] { QCoreApplication::quit(); });
    // Built after app, as its timers and notifiers need the application object, and destroyed
    // before it on return.
    LineSimulator sim(options);
    if (!sim.start())
        return 1;
    // The link can only be made after start(), which is where the slave path becomes known.
    const QString linkPath = parser.value(link);
    if (!linkPath.isEmpty() && !makeLink(linkPath, sim.slavePath()))
        return 1;
    // Printed once the link is in place, so whoever waits for this line can open either path
    // straight away.
    say(QStringLiteral("Line: %1").arg(sim.slavePath()));

    if (!parser.isSet(noStdin))
        watchStdin(app, sim);
    const int rc = app.exec();
    // Reached on every orderly end of the event loop: a signal, the end of input or any other
    // quit. The link would otherwise point to a terminal that no longer exists.
    if (!linkPath.isEmpty())
        QFile::remove(linkPath);
    return rc;
}
