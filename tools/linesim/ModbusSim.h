#pragma once

#include <QModbusTcpServer>
#include <QObject>
#include <functional>

namespace kelvarin::linesim {

// A Modbus TCP device on 127.0.0.1 (unit 1): the indicator's weight in its registers and a
// relay board's coils. Holding and input registers alike: 0-1 the weight in hundredths as
// int32 (high word first, Decimals=2), 2-3 the weight in kg as float32 (high word first),
// 4 status (bit 0 stable, bit 1 overload). Coils 0-7: red and green lamp of lights 1-4.
// Discrete inputs 0 and 1: the beams across the platform's entry and exit (1: interrupted).
class ModbusSim : public QObject {
    Q_OBJECT
public:
    explicit ModbusSim(QObject* parent = nullptr);

    // Listens on `port`; false with a message printed when that fails.
    bool start(quint16 port);
    void setWeight(int hundredths);
    // A silent device: the server stops answering and drops its clients.
    void setSilent(bool silent);
    void setBeam(bool exit, bool interrupted);
    // Whether the relay board shows a green lamp now.
    bool anyGreen() const;

private:
    void onWritten(QModbusDataUnit::RegisterType table, int address, int size);

    QModbusTcpServer server_;
    quint16 port_ = 0;
};

} // namespace kelvarin::linesim
