/*
 * Keeps a TCP connection to a Modbus device and carries one register read at a time over it.
 * read() sends the request and stores it in pending_; onReadyRead() cuts the reply out of the
 * stream, and finish() hands the answer to the caller, as it does for a time-out or a lost
 * connection. onState() follows a lost connection with a new one while wanted_ is set. A bad
 * answer to a read is only reported: calling resync() is then up to the caller.
 */
#include "devices/ModbusTcpClient.h"

#include <utility>

namespace kelvarin {

namespace {

constexpr quint8 ReadHoldingRegisters = 0x03;
constexpr quint8 ReadInputRegisters = 0x04;

RegisterAnswer answerOf(RegisterAnswer::Kind kind, const QString& text) {
    RegisterAnswer answer;
    answer.kind = kind;
    answer.text = text;
    return answer;
}

} // namespace

ModbusTcpClient::ModbusTcpClient(const DeviceLink& link, int timeoutMs, QObject* parent)
    : QObject(parent), link_(link) {
    reconnect_.setSingleShot(true);
    reconnect_.setInterval(ReconnectMs);
    connect(&reconnect_, &QTimer::timeout, this, [this] {
        if (wanted_ && socket_.state() == QAbstractSocket::UnconnectedState)
            connectNow();
    });
    deadline_.setSingleShot(true);
    deadline_.setInterval(timeoutMs);
    // The connection stays open here. A reply that still arrives later meets no request, or one
    // with another transaction number, and so is not taken for its answer.
    connect(&deadline_, &QTimer::timeout, this, [this] {
        finish(answerOf(RegisterAnswer::Kind::NoReply, QStringLiteral("no reply")));
    });
    connect(&socket_, &QTcpSocket::readyRead, this, &ModbusTcpClient::onReadyRead);
    connect(&socket_, &QTcpSocket::stateChanged, this, &ModbusTcpClient::onState);
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] {
        if (!closing_)
            Q_EMIT failed(QStringLiteral("%1: %2").arg(where(), socket_.errorString()));
    });
}

// The socket's signals are cut first: abort() changes its state, and onState() would otherwise
// call a pending done while this object goes away.
ModbusTcpClient::~ModbusTcpClient() {
    wanted_ = false;
    disconnect(&socket_, nullptr, this, nullptr);
    socket_.abort();
}

void ModbusTcpClient::start() {
    wanted_ = true;
    if (socket_.state() == QAbstractSocket::UnconnectedState)
        connectNow();
}

void ModbusTcpClient::stop() {
    wanted_ = false;
    resyncing_ = false;
    reconnect_.stop();
    // Dropped before abort(), so that onState() finds no request and done is not called.
    pending_.reset();
    deadline_.stop();
    closing_ = true;
    socket_.abort();
    closing_ = false;
}

void ModbusTcpClient::resync(const QString& cause) {
    if (!wanted_ || socket_.state() == QAbstractSocket::UnconnectedState)
        return;
    Q_EMIT failed(QStringLiteral("%1: %2, connecting again").arg(where(), cause));
    // Set before abort(), which can reach onState() within the call. The span counts from the
    // latest resync, so one coming 2 seconds after another waits for the timer.
    resyncing_ = !lastResync_.isValid() || lastResync_.hasExpired(ReconnectMs);
    lastResync_.start();
    pending_.reset();
    deadline_.stop();
    closing_ = true;
    socket_.abort();
    closing_ = false;
}

QString ModbusTcpClient::where() const {
    return QStringLiteral("%1:%2").arg(link_.host).arg(link_.tcpPort);
}

bool ModbusTcpClient::read(quint8 unit, bool input, quint16 address, quint16 count, Done done) {
    // On false, done is dropped uncalled, so the caller must not wait for it.
    if (pending_ || !ready())
        return false;
    Pending p;
    // The counter wraps from 65535 to 0; it only has to tell this request from recent ones.
    p.transaction = ++transaction_;
    p.unit = unit;
    p.function = input ? ReadInputRegisters : ReadHoldingRegisters;
    p.count = count;
    p.done = std::move(done);
    socket_.write(mbapReadRequest(p.transaction, p.unit, p.function, address, count));
    pending_ = std::move(p);
    deadline_.start();
    return true;
}

void ModbusTcpClient::connectNow() {
    // Half a frame or an error left from the last connection would spoil the new stream, since the
    // reader stays broken until it is cleared.
    reader_.clear();
    socket_.connectToHost(link_.host, quint16(link_.tcpPort));
}

void ModbusTcpClient::finish(const RegisterAnswer& answer) {
    deadline_.stop();
    if (!pending_)
        return;
    // done is moved out and pending_ emptied before the call, so that done may itself start the
    // next read(), which refuses while one is pending, or call stop() or resync().
    const Done done = std::move(pending_->done);
    pending_.reset();
    done(answer);
}

void ModbusTcpClient::onReadyRead() {
    reader_.append(socket_.readAll());
    MbapFrame frame;
    switch (reader_.next(frame)) {
    case MbapReader::Status::NeedMore:
        return;
    case MbapReader::Status::Broken: {
        const QString text = QStringLiteral("broken frame (%1)").arg(reader_.error());
        // With a read out, its caller gets the broken frame as a wrong reply; no further frame can
        // be read until a resync() leads to connectNow().
        if (pending_)
            finish(answerOf(RegisterAnswer::Kind::WrongReply, text));
        else
            resync(text);
        return;
    }
    case MbapReader::Status::Frame:
        break;
    }
    if (!pending_) {
        resync(QStringLiteral("a reply nobody asked for"));
        return;
    }
    const RegisterAnswer answer = readAnswer(frame, pending_->transaction, pending_->unit,
                                             pending_->function, pending_->count);
    finish(answer);
}

void ModbusTcpClient::onState(QAbstractSocket::SocketState state) {
    if (state == QAbstractSocket::ConnectedState)
        Q_EMIT readyChanged(true);
    if (state != QAbstractSocket::UnconnectedState)
        return;
    deadline_.stop();
    // The caller hears of the loss before readyChanged(false) goes out. A resync() from within
    // done has no effect here, as the socket is already unconnected.
    if (pending_)
        finish(answerOf(RegisterAnswer::Kind::Failed, QStringLiteral("connection closed")));
    Q_EMIT readyChanged(false);
    if (wanted_ && std::exchange(resyncing_, false)) {
        // Not from inside the socket's own state change.
        QTimer::singleShot(0, this, [this] {
            if (wanted_ && socket_.state() == QAbstractSocket::UnconnectedState)
                connectNow();
        });
    } else if (wanted_) {
        reconnect_.start();
    }
}

} // namespace kelvarin

// Compiled here rather than beside the station's meta-object code.
#include "moc_ModbusTcpClient.cpp"
