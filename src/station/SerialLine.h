#pragma once

#include "devices/ByteLine.h"
#include "io/ComPort.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace kelvarin {

class StationView;

// The station's serial line: opening and closing it, its state, its loss and the retries
// that bring it back, and the ordered send queue the device drivers share. It shows the port
// panel and its own lines of the operator log.
class SerialLine : public QObject, public ByteLine {
    Q_OBJECT
public:
    enum class State { Closed, Open, Reconnecting };
    Q_ENUM(State)

    struct Options {
        int reconnectIntervalMs = 3000; // a lost line is tried again this often
        bool reconnect = false; // whether a lost line is tried again ([Connection] AutoOpen)
        bool debug = false;     // the debug lines of the operator log
    };

    SerialLine(StationView& view, Options options, QObject* parent = nullptr);
    ~SerialLine() override;

    void setReconnect(bool on) { options_.reconnect = on; }
    void setDebug(bool on) { options_.debug = on; }
    // How long the line must be quiet before a block is handed on (ComPort::setReceiveGap).
    void setReceiveGap(int ms) { port_->setReceiveGap(ms); }
    // Every byte in and out goes to `recorder` ([Debug] RecordLine; null: none).
    void setRecorder(std::shared_ptr<LineRecorder> recorder) {
        port_->setRecorder(std::move(recorder));
    }

    QString portName() const { return port_->portName(); }
    LineSettings settings() const { return port_->settings(); }
    // May reopen the port under a new name (throws like open()).
    void applySettings(const LineSettings& settings);

    State state() const;
    bool isOpen() const override { return port_->connected(); }
    bool reconnecting() const { return reconnectTimer_.isActive(); }

    // Opens the port and logs the outcome; throws StationError when it cannot be opened.
    // connected(false) follows a successful open.
    void open();
    void close();
    // Starts or stops trying to open the port again every reconnect interval.
    void startReconnecting();
    void stopReconnecting();

    bool send(const QByteArray& bytes, WriteDone done = {}) override;
    void finishWrites() override { port_->finishWrites(); }
    // The bytes of a hex text typed by the operator (a debug tool); logs how many went out.
    void sendText(const QString& hexText);

Q_SIGNALS:
    void stateChanged(kelvarin::SerialLine::State state);
    // After any open or close, whether the state changed or not.
    void changed();
    // The port opened and the line is usable; `restored` after a loss or a failed start.
    void connected(bool restored);
    // The port closed (by the station or by a loss); nothing said before it is current.
    void closed();
    // What happened to the line, for the journal: "opened", "restored", "closed", "lost"
    // (with the system's text).
    void lineEvent(const QString& event, const QString& detail);
    // A block of bytes arrived.
    void bytesIn(const QByteArray& block);

private:
    void afterOpen();
    void afterClose();
    void received(int count);
    void lost(const QString& errorText);
    void tryReconnect();
    void updateState();

    StationView& view_;
    Options options_;
    ComPort* port_;
    QTimer reconnectTimer_;
    State shownState_ = State::Closed; // as stateChanged() last told it
};

} // namespace kelvarin
