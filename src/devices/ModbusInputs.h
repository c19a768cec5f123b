#pragma once

#include "devices/DeviceSettings.h"
#include "devices/PlatformInputs.h"

#include <QModbusDataUnit>
#include <QTimer>

namespace kelvarin {

class ModbusLink;

// The beams on a Modbus I/O module (RTU on its own port, or TCP): every PollMs one read of
// discrete inputs or coils covering both beams, or of the one holding register whose bits
// they are. A read that fails, times out or answers out of step loses the beams at once
// (the link is then connected again when it is out of step); the next good answer finds
// them again.
class ModbusInputs : public PlatformInputs {
    Q_OBJECT
public:
    explicit ModbusInputs(const InputsSettings& settings, QObject* parent = nullptr);
    ~ModbusInputs() override;

    QString name() const override { return QStringLiteral("modbus"); }
    void start() override;
    void stop() override;
    std::optional<BeamStates> beams() const override { return beams_; }
    QString problem() const override { return problem_; }

    // The read that covers both beams.
    static QModbusDataUnit request(const InputsSettings& settings);
    // The beams in an answer to request(); none when it does not hold them.
    static std::optional<BeamStates> decode(const InputsSettings& settings,
                                            const QModbusDataUnit& answer);

private:
    void poll();
    void answered(const std::optional<BeamStates>& beams, const QString& problem);

    InputsSettings settings_;
    ModbusLink* link_;
    QTimer timer_;
    QTimer deadline_; // beyond the client's own time-out, which can stop half way
    bool busy_ = false;
    quint64 request_ = 0;
    std::optional<BeamStates> beams_;
    QString problem_ = QStringLiteral("not read yet");
};

} // namespace kelvarin
