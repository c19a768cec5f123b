// kelvarin-linesim: a serial line with a weighing indicator and a light controller on its
// far end, for running the station without the devices. See --help.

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
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, &sim, notifier] {
        static QByteArray pending;
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            notifier->setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype eol; (eol = pending.indexOf('\n')) >= 0;) {
            sim.command(QString::fromLocal8Bit(pending.left(eol)));
            pending.remove(0, eol + 1);
        }
    });
}

bool makeLink(const QString& link, const QString& target) {
    const QFileInfo info(link);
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
    parser.addOptions({address, weight, ramp, garbage, split, silent, verbose, link, noStdin});
    parser.process(app);

    Options options;
    bool ok = false;
    options.address = parser.value(address).toInt(&ok);
    if (!ok || options.address < 0 || options.address > 255) {
        say(QStringLiteral("--address must be a number from 0 to 255"));
        return 2;
    }
    const double kg = QString(parser.value(weight)).replace(',', '.').toDouble(&ok);
    if (!ok || kg < 0 || kg > 655.35) {
        say(QStringLiteral("--weight must be a number from 0 to 655.35"));
        return 2;
    }
    options.hundredths = int(kg * 100 + 0.5);
    options.ramp = parser.isSet(ramp);
    options.garbage = parser.isSet(garbage);
    options.split = parser.isSet(split);
    options.silent = parser.isSet(silent);
    options.verbose = parser.isSet(verbose);

    // SIGINT, SIGTERM and SIGHUP end the event loop, so the link is removed.
    kelvarin::installQuitHandler(&app, [] { QCoreApplication::quit(); });
    LineSimulator sim(options);
    if (!sim.start())
        return 1;
    const QString linkPath = parser.value(link);
    if (!linkPath.isEmpty() && !makeLink(linkPath, sim.slavePath()))
        return 1;
    say(QStringLiteral("Line: %1").arg(sim.slavePath()));

    if (!parser.isSet(noStdin))
        watchStdin(app, sim);
    const int rc = app.exec();
    if (!linkPath.isEmpty())
        QFile::remove(linkPath);
    return rc;
}
