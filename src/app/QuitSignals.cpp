/*
 * Carries a Unix signal into the Qt event loop through a socket pair: the handler writes a byte,
 * and a notifier on the other end runs the callback. Elsewhere installing does nothing.
 */
#include "app/QuitSignals.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kelvarin {

#ifdef Q_OS_UNIX
namespace {
int signalPipe[2] = {-1, -1};

// Only write() is called, as a signal handler may use nothing but async-signal-safe functions.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void installQuitHandler(QObject* owner, std::function<void()> onQuit) {
    // The pair is made once and shared by later calls. The write end is non-blocking, so a full
    // buffer cannot hang the handler.
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
            return;
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [onQuit = std::move(onQuit)] {
        char buffer[16];
        [[maybe_unused]] auto ignored = ::read(signalPipe[0], buffer, sizeof buffer);
        onQuit();
    });
    // Installed last, when the pair and its reader exist.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
#else
void installQuitHandler(QObject*, std::function<void()>) {}
#endif

} // namespace kelvarin
