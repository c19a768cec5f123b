#pragma once

#include "FrameReader.h"
#include "io/LineRecorder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>

class QSocketNotifier;

namespace kelvarin::linesim {
class ModbusSim;
}

namespace kelvarin::linesim {

struct Options {
    int address = 1;       // the indicator's network number
    int hundredths = 1234; // fixed weight
    bool ramp = false;
    bool garbage = false;
    bool split = false;
    bool silent = false;
    bool verbose = false;
    QString asciiPreset;       // an ASCII indicator streaming frames of this family
    quint16 modbusTcpPort = 0; // a Modbus TCP indicator and relay board on this port
    QList<LineRecord> replay;  // the device side of a recording, played when the line opens
};

// The far end of a serial line: a pseudo-terminal whose master side plays the weighing
// indicator and the light controller. The program under test opens the slave side, as
// often as it likes; the master stays open for the simulator's whole life.
class LineSimulator : public QObject {
    Q_OBJECT
public:
    explicit LineSimulator(const Options& options, QObject* parent = nullptr);
    ~LineSimulator() override;

    // Opens the pseudo-terminal; false with a message printed when that fails.
    bool start();
    QString slavePath() const { return slavePath_; }

    // One typed command ("w 12.34", "ramp", "garbage on", ...); prints the outcome.
    void command(const QString& line);
    static QString commandHelp();

private:
    void onReadable();
    void checkLine();
    void lineDown();
    void answer(const Frame& frame);
    void send(const QByteArray& packet);
    void sendNow(const QByteArray& bytes);
    void sendGarbage();
    void scheduleGarbage();
    int currentHundredths() const;
    void streamFrame();
    void replayDue();
    void weightChanged();
    QByteArray weightReply(std::uint8_t address) const;
    void setBeam(bool exit, bool interrupted);
    void truckStep();

    Options options_;
    int master_ = -1;
    QString slavePath_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer lineCheck_;
    QTimer garbageTimer_;
    QElapsedTimer rampClock_;
    FrameReader reader_;
    QRandomGenerator random_;
    bool lineUp_ = false;
    QTimer streamTimer_;
    QTimer modbusUpdate_;
    ModbusSim* modbus_ = nullptr;
    QTimer replayTimer_;
    QElapsedTimer replayClock_;
    qsizetype replayNext_ = 0;
    // The `truck` command: on over the entry beam, waiting for its weighing, off over the exit.
    enum class Truck { None, Entering, Waiting, Leaving };
    Truck truck_ = Truck::None;
    QTimer truckTimer_;
    QElapsedTimer truckClock_;
};

void say(const QString& line);

} // namespace kelvarin::linesim
