// Serves "GetWeight" through HttpServer on the port given as the only argument, with the
// handlers on the Qt main loop as in the program, until it is terminated.

#include "io/HttpServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
int stopPipe[2] = {-1, -1};
void onSignal(int) {
    [[maybe_unused]] auto n = ::write(stopPipe[1], "x", 1);
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    kelvarin::HttpServer server;
    server.setPort(static_cast<quint16>(std::atoi(argv[1])));
    double currentWeight = 0;
    server.onCommandGet = [&](const kelvarin::HttpRequestInfo& request,
                              kelvarin::HttpAnswer& answer) {
        for (const QString& entry : request.params) {
            if (QStringView(entry).left(entry.indexOf(u'=')) == u"GetWeight")
                answer.text = QString::number(currentWeight);
        }
    };
    int connections = 0;
    server.onConnect = [&] { ++connections; };
    server.onDisconnect = [&] { --connections; };

    // Stop cleanly on SIGTERM/SIGINT, through the main loop.
    if (::pipe(stopPipe) != 0)
        return 1;
    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        server.stop();
        QCoreApplication::quit();
    });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    try {
        server.start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("listening on %u\n", server.port());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
