/*
 * Plays a weighing indicator and a light controller on the master side of a pseudo-terminal,
 * driven by a socket notifier and timers on the Qt event loop. Incoming bytes pass from
 * onReadable() through the frame reader to answer(), and outgoing bytes end in sendNow(), which
 * drops them while the line is closed. The weight comes from currentHundredths(), which the serial
 * replies, the ASCII stream and the Modbus registers share, so they agree. The constructor only
 * wires the timers; start() has to open the line before anything can be sent.
 */
#include "LineSimulator.h"

#include "DeviceFrames.h"
#include "ModbusSim.h"

#include "protocol/Packet.h"
#include "protocol/WeightReply.h"

#include <QSocketNotifier>
#include <QStringList>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kelvarin::linesim {

namespace {

// The largest 16-bit value; it bounds a typed weight at 655.35.
constexpr int MaxHundredths = 65535;
// A ramp runs from 0 to this and back in RampPeriodMs.
constexpr int RampTopHundredths = 5000;
// Up and down take half of this each, 20 s.
constexpr qint64 RampPeriodMs = 40000;
constexpr int SplitDelayMs = 8;
constexpr int LineCheckMs = 50;
constexpr int StreamMs = 100;      // an ASCII indicator's frame rate
constexpr int ModbusUpdateMs = 50; // how often a ramp reaches the Modbus registers

QString hexLine(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString weightText(int hundredths) {
    return QString::number(hundredths / 100.0, 'f', 2);
}

// Accepts "12.34" or "12,34" in 0 to 655.35.
std::optional<int> parseWeight(QString text) {
    // The text is taken by value because replace() changes it in place.
    bool ok = false;
    const double value = text.replace(',', '.').trimmed().toDouble(&ok);
    if (!ok || value < 0 || value > MaxHundredths / 100.0)
        return std::nullopt;
    // Adding a half rounds to the nearest hundredth. A plain cast would turn 0.29 into 28, since
    // 0.29 * 100 comes out just below 29 in binary floating point.
    return int(value * 100 + 0.5);
}

// Leaves target untouched for any other word, so command() can pass an option straight in. A false
// result there moves on to the later branches and ends as an unknown command.
bool parseSwitch(const QString& word, bool& target) {
    if (word == "on")
        target = true;
    else if (word == "off")
        target = false;
    else
        return false;
    return true;
}

} // namespace

// Flushes after every line, because stdout is block-buffered when it goes to a pipe or a file and
// a program waiting for a line would not see it in time.
void say(const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// No timer but the ramp's clock runs yet. That clock starts here, so the ramp's phase counts from
// construction and not from the moment the ramp is switched on.
LineSimulator::LineSimulator(const Options& options, QObject* parent)
    : QObject(parent), options_(options), random_(QRandomGenerator::securelySeeded()) {
    lineCheck_.setInterval(LineCheckMs);
    connect(&lineCheck_, &QTimer::timeout, this, &LineSimulator::checkLine);
    garbageTimer_.setSingleShot(true);
    connect(&garbageTimer_, &QTimer::timeout, this, &LineSimulator::sendGarbage);
    rampClock_.start();
    streamTimer_.setInterval(StreamMs);
    connect(&streamTimer_, &QTimer::timeout, this, &LineSimulator::streamFrame);
    modbusUpdate_.setInterval(ModbusUpdateMs);
    connect(&modbusUpdate_, &QTimer::timeout, this, &LineSimulator::weightChanged);
    truckTimer_.setInterval(100);
    connect(&truckTimer_, &QTimer::timeout, this, &LineSimulator::truckStep);
    replayTimer_.setSingleShot(true);
    // Qt's default coarse timers may be off by up to 5 percent, which would blur the recorded
    // gaps.
    replayTimer_.setTimerType(Qt::PreciseTimer);
    connect(&replayTimer_, &QTimer::timeout, this, &LineSimulator::replayDue);
}

// master_ is still -1 when start() was not called or could not open the pair.
LineSimulator::~LineSimulator() {
    if (master_ >= 0)
        ::close(master_);
}

// Also returns false when the Modbus server cannot listen. The pair is set up through the slave
// descriptor, which must stay open until the raw mode is set and the name is read.
bool LineSimulator::start() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        say(QStringLiteral("Cannot open a pseudo-terminal: %1").arg(qt_error_string(errno)));
        return false;
    }
    // Raw mode keeps the terminal layer from echoing bytes back, changing line ends or acting on
    // control characters, any of which would damage binary packets.
    termios raw{};
    if (::tcgetattr(slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
    }
    slavePath_ = QString::fromLocal8Bit(::ttyname(slave));
    ::close(slave); // the program under test opens it by name
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    master_ = master;

    notifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LineSimulator::onReadable);
    // The notifier starts out disabled here, and checkLine() enables it once the slave is opened.
    lineDown(); // nobody has the slave open yet
    scheduleGarbage();
    if (!options_.asciiPreset.isEmpty())
        streamTimer_.start();
    if (options_.modbusTcpPort != 0) {
        modbus_ = new ModbusSim(this);
        if (!modbus_->start(options_.modbusTcpPort))
            return false;
        // Fills the registers now, so that a client does not read zeros until the first timer
        // tick.
        weightChanged();
        modbusUpdate_.start();
    }
    return true;
}

// With no one holding the slave open the master reports a hang-up at every poll; reading
// then would spin, so the notifier sleeps and a slow timer looks for the line to come up.
void LineSimulator::lineDown() {
    notifier_->setEnabled(false);
    // lineUp_ is still false when start() calls this, so the message appears only when an open
    // line closes.
    if (lineUp_ && options_.verbose)
        say(QStringLiteral("Line closed by the far end"));
    lineUp_ = false;
    lineCheck_.start();
}

// Runs every 50 ms while the line is down. The poll has a zero timeout and returns at once; a
// hang-up in revents means that the slave side is still closed.
void LineSimulator::checkLine() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR)))
        return;
    lineCheck_.stop();
    lineUp_ = true;
    if (options_.verbose)
        say(QStringLiteral("Line opened by the far end"));
    notifier_->setEnabled(true);
    if (!options_.replay.isEmpty()) { // the recording plays from its start at every open
        // The first block is due at time 0, so replayDue() sends it right away and arms the timer
        // for the next.
        replayNext_ = 0;
        replayClock_.start();
        replayDue();
    }
}

// Reads until the descriptor has nothing more to give. This relies on the O_NONBLOCK set in
// start(); on a blocking descriptor the last read() would stall the whole event loop.
void LineSimulator::onReadable() {
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            const QByteArray bytes(buffer, n);
            if (options_.verbose)
                say(QStringLiteral("<- %1").arg(hexLine(bytes)));
            // The reader keeps a running total, so the difference gives what this read caused to
            // be dropped. It can include bytes from earlier reads, as those count only once they
            // are given up; a half-received packet is not reported.
            const qint64 skippedBefore = reader_.skippedBytes();
            for (const Frame& frame : reader_.feed(bytes))
                answer(frame);
            if (reader_.skippedBytes() != skippedBefore)
                say(QStringLiteral("Skipped %1 bytes that form no packet")
                        .arg(reader_.skippedBytes() - skippedBefore));
            continue;
        }
        // Nothing more to read for now, or a signal came in between; the notifier fires again when
        // bytes are waiting.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        lineDown(); // EIO (or end of file): the slave side has been closed
        return;
    }
}

// The light command is matched before the indicator's own address is checked, so the lights are
// printed whatever address the indicator has, and in silent mode too.
void LineSimulator::answer(const Frame& frame) {
    if (frame.address == LightCommandAddress && frame.command == LightStateCommand) {
        if (frame.data.size() < 2 || frame.data[0] != char(0x01)) {
            say(QStringLiteral("Light command with unexpected data: %1").arg(hexLine(frame.data)));
            return;
        }
        // Bit 0 is light 1 and a set bit means green: a mask of 0x05 prints "1 green, 2 red, 3
        // green, 4 red".
        const auto mask = std::uint8_t(frame.data[1]);
        QStringList lights;
        for (int light = 0; light < 4; ++light)
            lights << QStringLiteral("%1 %2").arg(light + 1).arg(mask & (1 << light) ? "green"
                                                                                     : "red");
        say(QStringLiteral("Lights: %1").arg(lights.join(", ")));
        return;
    }
    if (frame.address != options_.address) {
        if (options_.verbose)
            say(QStringLiteral("Packet for address %1 (command %2), not ours")
                    .arg(frame.address)
                    .arg(frame.command, 2, 16, QChar('0')));
        return;
    }
    // With an ASCII preset or a replay the weights on the line come from there, so the query gets
    // no reply that would mix with them.
    if (frame.command == WeightCommand) {
        if (!options_.silent && options_.asciiPreset.isEmpty() && options_.replay.isEmpty())
            send(weightReply(frame.address));
    } else if (frame.command == DeviceTypeCommand) {
        if (!options_.silent)
            send(CreatePacket(frame.address, DeviceTypeCommand, QStringView(u"\x05")));
    } else {
        say(QStringLiteral("Unknown command %1 for the indicator")
                .arg(frame.command, 2, 16, QChar('0')));
    }
}

// The ramp is a triangle over time, computed from the clock with no stored state, so callers may
// ask at any rate. At 30 s the phase is past the half of 20 s, rising is 40000 - 30000 = 10000,
// and the result is 10000 * 5000 / 20000 = 2500, or 25.00 on the way down.
int LineSimulator::currentHundredths() const {
    if (!options_.ramp)
        return options_.hundredths;
    const qint64 phase = rampClock_.elapsed() % RampPeriodMs;
    const qint64 half = RampPeriodMs / 2;
    const qint64 rising = phase < half ? phase : RampPeriodMs - phase;
    return int(rising * RampTopHundredths / half);
}

QByteArray LineSimulator::weightReply(std::uint8_t address) const {
    return buildWeightReply(address, currentHundredths());
}

// The timer keeps ticking in silent mode and on a closed line. The silent option is looked at on
// each tick, so switching it off resumes the stream within 100 ms.
void LineSimulator::streamFrame() {
    if (!options_.silent)
        send(asciiIndicatorFrame(options_.asciiPreset, currentHundredths()));
}

// Without --modbus-tcp there are no registers to update, yet a typed weight still comes through
// here, hence the null check.
void LineSimulator::weightChanged() {
    if (modbus_)
        modbus_->setWeight(currentHundredths());
}

// Sends every recorded block that is due, then waits for the next one's time.
void LineSimulator::replayDue() {
    // A timer armed before the line closed can still fire; it ends here, and the next open starts
    // from the first block.
    if (!lineUp_)
        return;
    const qint64 zero = options_.replay.first().micros;
    while (replayNext_ < options_.replay.size()) {
        const LineRecord& record = options_.replay[replayNext_];
        // Times count from the first kept block: with that at 5000000 and this one at 5250900
        // microseconds, it is due after 250 ms.
        const qint64 dueMs = (record.micros - zero) / 1000;
        // Each block is measured against the clock started at the opening, not against the block
        // before it, so small delays do not add up.
        if (dueMs > replayClock_.elapsed()) {
            replayTimer_.start(int(dueMs - replayClock_.elapsed()));
            return;
        }
        sendNow(record.bytes);
        ++replayNext_;
    }
    say(QStringLiteral("Replay done"));
}

// Used for replies and streamed frames. Noise and replayed blocks go to sendNow() directly and are
// not split.
void LineSimulator::send(const QByteArray& packet) {
    if (!options_.split || packet.size() < 2) {
        sendNow(packet);
        return;
    }
    // bounded() excludes its upper limit, so a 10-byte packet is cut after 1 to 9 bytes and
    // neither piece is empty. This is why packets under 2 bytes are sent whole above.
    const int cut = 1 + int(random_.bounded(packet.size() - 1));
    sendNow(packet.left(cut));
    // The lambda holds its own copy of the rest, as the packet may be gone when the timer fires.
    // Passing this as context drops the call if the simulator is destroyed first.
    QTimer::singleShot(SplitDelayMs, this, [this, rest = packet.mid(cut)] { sendNow(rest); });
}

// write() may take only part of the bytes, so the loop goes on from where it stopped.
void LineSimulator::sendNow(const QByteArray& bytes) {
    if (!lineUp_)
        return;
    if (options_.verbose)
        say(QStringLiteral("-> %1").arg(hexLine(bytes)));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        // The master does not block, so a far end that has stopped reading shows up as a failed
        // write. The rest is then dropped and reported, which keeps the event loop running.
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            say(QStringLiteral("Line full or gone: %1 bytes not sent").arg(bytes.size() - done));
            return;
        }
        done += n;
    }
}

// The next attempt comes after 1500 to 3999 ms.
void LineSimulator::scheduleGarbage() {
    garbageTimer_.start(1500 + int(random_.bounded(2500)));
}

// The timer is armed again even while garbage is off, so the switch needs to start nothing and
// takes effect at the next tick.
void LineSimulator::sendGarbage() {
    if (options_.garbage && lineUp_) {
        QByteArray noise;
        const int count = 1 + int(random_.bounded(8));
        for (int i = 0; i < count; ++i)
            noise.append(char(random_.bounded(256)));
        say(QStringLiteral("Garbage: %1").arg(hexLine(noise)));
        sendNow(noise);
    }
    scheduleGarbage();
}

namespace {
constexpr int TruckHundredths = 40000; // 400.00
constexpr qint64 TruckRampMs = 2000;
constexpr qint64 TruckSettleMs = 500;
constexpr qint64 TruckPatienceMs = 120000; // no weighing by then: it leaves all the same
} // namespace

// Needs modbus_ to be set; command() checks that before it moves a beam or starts a truck.
void LineSimulator::setBeam(bool exit, bool interrupted) {
    modbus_->setBeam(exit, interrupted);
    say(QStringLiteral("Beam %1 %2").arg(exit ? "exit" : "entry", interrupted ? "on" : "off"));
}

// One step of the truck, every 100 ms. Each change of state restarts truckClock_, so t is the time
// spent in the current state.
void LineSimulator::truckStep() {
    const qint64 t = truckClock_.elapsed();
    const auto weigh = [this](qint64 hundredths) {
        // Overwrites the fixed weight, so the truck is seen on the serial line as well as in the
        // registers, and the weight stays at 0 after it has left.
        options_.hundredths = int(hundredths);
        weightChanged();
    };
    switch (truck_) {
    case Truck::None:
        truckTimer_.stop();
        return;
    case Truck::Entering:
        // At 500 ms this gives 500 * 40000 / 2000 = 10000, or 100.00. std::min holds the full
        // weight once the ramp is over.
        weigh(std::min(t, TruckRampMs) * TruckHundredths / TruckRampMs);
        // The entry beam clears only after the weight has stood still for half a second, 2.5 s
        // after the truck came.
        if (t >= TruckRampMs + TruckSettleMs) {
            setBeam(false, false);
            truck_ = Truck::Waiting;
            truckClock_.start();
            say(QStringLiteral("Truck on the platform, waiting for its weighing"));
        }
        return;
    case Truck::Waiting:
        // The wait ends with a green lamp set by the Modbus client, or after two minutes so that
        // the truck is not stuck without one.
        if (modbus_->anyGreen() || t >= TruckPatienceMs) {
            setBeam(true, true);
            truck_ = Truck::Leaving;
            truckClock_.start();
        }
        return;
    case Truck::Leaving:
        // std::max keeps the weight at 0, not below, while the exit beam is still interrupted.
        weigh(std::max<qint64>(0, TruckRampMs - t) * TruckHundredths / TruckRampMs);
        if (t >= TruckRampMs + TruckSettleMs) {
            setBeam(true, false);
            truck_ = Truck::None;
            truckTimer_.stop();
            say(QStringLiteral("Truck gone"));
        }
        return;
    }
}

QString LineSimulator::commandHelp() {
    return QStringLiteral("Commands (one a line on standard input):\n"
                          "  w X            fixed weight X (0 to 655.35), ends the ramp\n"
                          "  ramp           weight slowly up to 50.00 and down again\n"
                          "  garbage on|off random bytes on the line now and then\n"
                          "  split on|off   replies in two pieces 8 ms apart\n"
                          "  silent on|off  the indicator answers nothing\n"
                          "  beam entry|exit on|off  a beam of the Modbus I/O module\n"
                          "  truck          a truck drives on over the entry beam, waits for a\n"
                          "                 green, and drives off over the exit beam\n"
                          "  verbose on|off show every byte on the line\n"
                          "  status         show the settings\n"
                          "  help           this text");
}

void LineSimulator::command(const QString& line) {
    // simplified() turns runs of blanks into single ones and trims the ends, so spacing and a
    // trailing carriage return do not matter.
    const QStringList words = line.simplified().split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    const QString& verb = words.first();
    const QString arg = words.value(1);
    if ((verb == "w" || verb == "weight") && words.size() == 2) {
        if (const auto value = parseWeight(arg)) {
            options_.hundredths = *value;
            options_.ramp = false;
            weightChanged();
            say(QStringLiteral("Weight %1").arg(weightText(*value)));
        } else {
            say(QStringLiteral("Weight must be a number from 0 to 655.35"));
        }
    } else if (verb == "ramp") {
        options_.ramp = true;
        say(QStringLiteral("Weight ramps between 0 and %1").arg(weightText(RampTopHundredths)));
    } else if (verb == "garbage" && parseSwitch(arg, options_.garbage)) {
        say(QStringLiteral("Garbage %1").arg(arg));
    } else if (verb == "split" && parseSwitch(arg, options_.split)) {
        say(QStringLiteral("Split replies %1").arg(arg));
    } else if (verb == "silent" && parseSwitch(arg, options_.silent)) {
        if (modbus_)
            modbus_->setSilent(options_.silent);
        say(QStringLiteral("Silent %1").arg(arg));
    } else if (verb == "beam" && words.size() == 3 && (arg == "entry" || arg == "exit")) {
        bool on = false;
        if (!modbus_)
            say(QStringLiteral("The beams need --modbus-tcp"));
        else if (parseSwitch(words[2], on))
            setBeam(arg == "exit", on);
        else
            say(QStringLiteral("beam entry|exit on|off"));
    } else if (verb == "truck") {
        if (!modbus_) {
            say(QStringLiteral("The truck needs --modbus-tcp"));
        } else if (truck_ == Truck::None) {
            // currentHundredths() ignores the fixed weight while the ramp is on, and the truck
            // works through the fixed weight.
            options_.ramp = false;
            setBeam(false, true);
            truck_ = Truck::Entering;
            truckClock_.start();
            truckTimer_.start();
            say(QStringLiteral("Truck driving on"));
        }
    } else if (verb == "verbose" && parseSwitch(arg, options_.verbose)) {
        say(QStringLiteral("Verbose %1").arg(arg));
    } else if (verb == "status") {
        // The first arg() fills %1 and %2, the second the lowest place left, %3, and the last %4
        // to %8, so the order of the calls matters.
        say(QStringLiteral("Line: %1 (%2); indicator at %3, weight %4%5%6%7%8")
                .arg(slavePath_, lineUp_ ? "open" : "closed")
                .arg(options_.address)
                .arg(weightText(currentHundredths()), options_.ramp ? " (ramp)" : "",
                     options_.garbage ? ", garbage" : "", options_.split ? ", split" : "",
                     options_.silent ? ", silent" : ""));
    } else if (verb == "help") {
        say(commandHelp());
    } else {
        say(QStringLiteral("Unknown command \"%1\"; type help").arg(line.trimmed()));
    }
}

} // namespace kelvarin::linesim
