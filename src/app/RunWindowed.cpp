#include "app/RunWindowed.h"

#include "app/AppPlaces.h"
#include "app/AutoStart.h"
#include "app/BrokerWiring.h"
#include "app/QuitSignals.h"
#include "broker/StationBroker.h"
#include "core/WeightText.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QWindow>
#include <cstdio>

namespace kelvarin {

namespace {

// For the start-up benchmark (bench/startup): prints one line on standard output when the
// main window is first exposed, with the milliseconds since the program began.
class ShownReporter : public QObject {
public:
    explicit ShownReporter(const QElapsedTimer& started) : started_(started) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            std::printf("kelvarin: shown after %lld ms\n",
                        static_cast<long long>(started_.elapsed()));
            std::fflush(stdout);
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    QElapsedTimer started_;
};

} // namespace

int runWindowed(QApplication& app, const AppPlaces& places, const QStringList& startCommand) {
    QElapsedTimer started;
    started.start();
    QApplication::setApplicationName(QStringLiteral("Kelvarin"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/logo.png")));
    startupDecimalSeparator();
    // Installed before the window exists: a request to end that comes while a start-up box
    // is open ends the box's loop, and the program then ends instead of entering its own.
    // exit() rather than quit(): quit() does nothing outside exec(), and inside it would
    // ask the windows to close, which may ask the operator first.
    MainWindow* window = nullptr;
    bool quitRequested = false;
    installQuitHandler(&app, [&window, &quitRequested] {
        quitRequested = true;
        if (window)
            guarded(window, [window] { window->onClose(); });
        QCoreApplication::exit(0);
    });
    AutoStartEntry startEntry(startCommand);
    MainWindow form(places.pictureDir, places.configPath);
    form.manualPath = places.manualPath;
    form.systemStart = &startEntry;
    window = &form;
    if (quitRequested) {
        guarded(&form, [&form] { form.onClose(); });
        return 0;
    }
    ShownReporter reporter(started);
    if (qEnvironmentVariable("KELVARIN_REPORT_SHOWN") == QLatin1String("1")) {
        form.winId(); // creates the native window, so that its first expose can be watched
        form.windowHandle()->installEventFilter(&reporter);
    }
    const std::unique_ptr<StationBroker> broker = attachBroker(*form.station); // MQTT
    form.show();
    return app.exec();
}

} // namespace kelvarin
