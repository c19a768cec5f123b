#pragma once

// Small helpers for end-to-end tests that talk to the running program over HTTP.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <chrono>

namespace kelvarin::test {

using namespace std::chrono_literals;

struct StationConfig {
    QString port = QStringLiteral("COM1");
    bool autoOpen = false;
    quint16 netPort = 17000;
    bool autoStartNet = true;
    bool debug = false;
    int weightNum = 1;
    bool promptClose = false;
    QByteArray extra = {}; // further lines at the end of the file
};

// The text of a "config.ini" with these values.
QByteArray configText(const StationConfig& config);

// "GET /?<query> HTTP/1.1" to the program on 127.0.0.1; everything it sent back.
QByteArray stationGet(quint16 port, const QByteArray& query,
                      std::chrono::milliseconds timeout = 5s);
// The status code of an answer (0 when there is none).
int statusOf(const QByteArray& answer);

// One request to the program on 127.0.0.1, on a connection of its own ("Connection: close");
// a body, and any POST or PUT, goes with its type and length. Everything it sent back.
QByteArray stationRequest(quint16 port, const QByteArray& method, const QByteArray& target,
                          const QByteArray& body = {}, const QByteArray& type = "application/json");

// An answer of the JSON interface: its status and its body as an object (empty when the
// body is no JSON object).
struct JsonAnswer {
    int status = 0;
    QJsonObject body;
};
JsonAnswer jsonRequest(quint16 port, const QByteArray& method, const QByteArray& target,
                       const QByteArray& body = {}, const QByteArray& type = "application/json");
// The object a GET of `target` answers.
QJsonObject getJson(quint16 port, const QByteArray& target);

// Waits until something accepts connections on 127.0.0.1:port.
bool waitListening(quint16 port, std::chrono::milliseconds timeout = 10s);
// Whether a connection to 127.0.0.1:port is refused right now.
bool connectionRefused(quint16 port);

} // namespace kelvarin::test
