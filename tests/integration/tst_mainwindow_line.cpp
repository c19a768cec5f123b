// The main window over a station on a real line and a real server: what the window shows of
// the line and the network, the handlers it forwards, the port setup dialog, and closing
// while requests wait. What the station does on its own is tested without a window.

#include "core/WeightText.h"
#include "protocol/WeightReply.h"
#include "support/Files.h"
#include "support/Hex.h"
#include "support/ModbusPeer.h"
#include "support/RawHttp.h"
#include "support/StationHttp.h"
#include "support/WindowOnLine.h"
#include "ui/GlyphButton.h"
#include "ui/WeightDisplay.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

QString stateCommand(int mask) {
    return QString::asprintf("FF 3F 20 58 01 %02X 3F 3F %02X 03", mask, 0xB9 ^ mask);
}

bool arrowsEnabled(const MainWindow& form, bool enabled) {
    for (int n = 9; n <= 12; ++n)
        if (form.lightButton(n)->isEnabled() != enabled)
            return false;
    return true;
}

void pointLink(const QString& link, const QString& target) {
    QFile::remove(link);
    if (!target.isEmpty())
        QVERIFY(QFile::link(target, link));
}

QByteArray get(const QByteArray& query) {
    return "GET /?" + query + " HTTP/1.1\r\nHost: station\r\n\r\n";
}

struct ServingOptions {
    bool lineOpen = true;
    bool debug = false;
};

// A window whose station serves HTTP on a free port; with an open line, the start-up
// bytes on it are read away.
class ServingWindow : public WindowOnLine {
public:
    explicit ServingWindow(ServingOptions options = {}) : ServingWindow(options, freePort()) {}

    QByteArray ask(const QByteArray& request) {
        return exchangeServing("127.0.0.1", port, request);
    }
    QByteArray askBody(const QByteArray& query) { return bodyOf(ask(get(query))); }

    // What the line carries now: the expected count of bytes, and any byte beyond them.
    QByteArray lineBytes(qsizetype expected) {
        QByteArray bytes = line.readExactly(expected, 2000);
        return bytes + line.readExactly(1, 50);
    }

    quint16 port;

private:
    static LineConfig configFor(ServingOptions options, quint16 port) {
        LineConfig config;
        config.autoOpen = options.lineOpen;
        config.debug = options.debug;
        config.netPort = QString::number(port);
        config.autoStartNet = true;
        return config;
    }
    ServingWindow(ServingOptions options, quint16 p)
        : WindowOnLine(configFor(options, p)), port(p) {
        if (options.lineOpen)
            line.readExactly(7 + 10, 2000);
    }
};

// The status bar's network panel as drawn.
QLabel* networkPanel(const MainWindow& form) {
    const QList<QLabel*> panels = form.windowStatusBar->findChildren<QLabel*>();
    return panels.size() == 2 ? panels[1] : nullptr;
}

} // namespace

class MainWindowLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QApplication::setApplicationName(QStringLiteral("Kelvarin"));
        startupDecimalSeparator();
    }

    // ---- the line ---------------------------------------------------------------------

    void connectAndDisconnect_data() {
        QTest::addColumn<bool>("menu");
        QTest::newRow("hidden button") << false;
        QTest::newRow("menu") << true;
    }

    // The connect button's text, the arrows and the menu items follow the line.
    void connectAndDisconnect() {
        QFETCH(bool, menu);
        WindowOnLine w;
        MainWindow& form = *w.form;
        const QString name = w.line.slavePath();
        QVERIFY(form.connectAction->isEnabled());
        QVERIFY(!form.disconnectAction->isEnabled());

        if (menu)
            form.connectAction->trigger();
        else
            form.connectButton->click();

        QVERIFY(form.station->serialLine().isOpen());
        QCOMPARE(form.statusPanelText(0),
                 QStringLiteral("Порт ") + name + QStringLiteral(" открыт"));
        QCOMPARE(form.connectButton->text(), QStringLiteral("Отключиться"));
        QVERIFY(arrowsEnabled(form, true));
        QVERIFY(!form.connectAction->isEnabled());
        QVERIFY(form.disconnectAction->isEnabled());

        if (menu)
            form.disconnectAction->trigger();
        else
            form.connectButton->click();

        QVERIFY(!form.station->serialLine().isOpen());
        QCOMPARE(form.statusPanelText(0), QStringLiteral("Порт закрыт"));
        QCOMPARE(form.connectButton->text(), QStringLiteral("Подключиться"));
        QVERIFY(arrowsEnabled(form, false));
        QVERIFY(form.connectAction->isEnabled());
        QVERIFY(!form.disconnectAction->isEnabled());
        QVERIFY(w.boxes.shown.isEmpty());
    }

    void connectThatCannotOpen_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("box");
        QTest::newRow("no such port") << QStringLiteral("/dev/kelvarin-no-such-tty")
                                      << QStringLiteral("Unable to open com port (Error: 2)");
        QTest::newRow("no port name") << QString() << QStringLiteral("Не указан COM-порт!");
    }

    // One box, and nothing on the window changes.
    void connectThatCannotOpen() {
        QFETCH(QString, port);
        QFETCH(QString, box);
        LineConfig config;
        config.port = port;
        config.portGiven = true;
        WindowOnLine w(config);
        MainWindow& form = *w.form;

        form.connectAction->trigger();

        QCOMPARE(w.boxes.shown, QStringList{box});
        QCOMPARE(form.statusPanelText(0), QStringLiteral("Порт закрыт"));
        QCOMPARE(form.connectButton->text(), QStringLiteral("Подключиться"));
        QVERIFY(arrowsEnabled(form, true));
        QVERIFY(form.connectAction->isEnabled());
    }

    // A failed AutoOpen shows its box once start-up is over, leaves the window usable, and
    // "Отключить" stops the retries.
    void failedAutoOpenLeavesTheRetriesToStop() {
        LineConfig config;
        config.autoOpen = true;
        config.port = QStringLiteral("/dev/kelvarin-no-such-tty");
        WindowOnLine w(config);
        MainWindow& form = *w.form;

        QTRY_COMPARE(w.boxes.shown,
                     QStringList{QStringLiteral("Unable to open com port (Error: 2)")});
        QVERIFY(form.isEnabled());
        QVERIFY(form.station->serialLine().reconnecting());
        QVERIFY(form.connectAction->isEnabled());
        QVERIFY(form.disconnectAction->isEnabled());

        form.disconnectAction->trigger();

        QVERIFY(!form.station->serialLine().reconnecting());
        QVERIFY(!form.disconnectAction->isEnabled());
        QVERIFY(form.connectAction->isEnabled());
        QCOMPARE(w.boxes.shown.size(), 1);
    }

    // What start-up found in the settings file: one box once start-up is over, each finding
    // naming its line; an unclear [Network] key keeps the HTTP server down.
    void settingsFindingsInABoxAtStart() {
        LineConfig config;
        config.netPort = QString::number(freePort());
        config.autoStartNet = true;
        config.networkKeys = "AutoStart=1\nAllowWrite=127.0.0.1\nAllowWrite=::1\n";
        WindowOnLine w(config);
        QTRY_COMPARE(w.boxes.shown.size(), 1);
        const QString box = w.boxes.shown.first();
        QVERIFY2(box.contains(QStringLiteral("settings: line ")) &&
                     box.contains(QStringLiteral("[Network] AutoStart is written again")) &&
                     box.contains(QStringLiteral("settings error: line ")) &&
                     box.contains(QStringLiteral("AllowWrite is written again")),
                 qPrintable(box));
        QVERIFY(!w.form->station->httpServer().active());
        QCOMPARE(w.form->statusPanelText(1), QStringLiteral("Сеть выключена"));
    }

    void controlsFollowALostLine_data() {
        QTest::addColumn<bool>("autoOpen");
        QTest::newRow("AutoOpen off") << false;
        QTest::newRow("AutoOpen on, line comes back") << true;
    }

    // The line goes while polled: no box, the controls show a closed line ("Отключить"
    // stays enabled while the station tries again), and an open one once it is back.
    void controlsFollowALostLine() {
        QFETCH(bool, autoOpen);
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("ttyWEIGH"));
        auto first = std::make_unique<PtyPair>();
        pointLink(link, first->slavePath());
        LineConfig config;
        config.autoOpen = autoOpen;
        config.port = link;
        config.timings.reconnectIntervalMs = 20;
        WindowOnLine w(config);
        MainWindow& form = *w.form;
        if (!autoOpen)
            QVERIFY(w.connectPort());
        form.pollWeightBox->click();
        QVERIFY(form.station->polling());

        pointLink(link, QString());
        first->closeMaster();
        QVERIFY(waitUntil([&] { return !form.station->serialLine().isOpen(); }));
        if (autoOpen)
            QVERIFY(waitUntil([&] { return form.station->serialLine().reconnecting(); }));

        QCOMPARE(form.statusPanelText(0), QStringLiteral("Порт закрыт"));
        QCOMPARE(form.connectButton->text(), QStringLiteral("Подключиться"));
        QVERIFY(arrowsEnabled(form, false));
        QVERIFY(form.connectAction->isEnabled());
        QCOMPARE(form.disconnectAction->isEnabled(), autoOpen);
        QVERIFY(w.boxes.shown.isEmpty());
        if (!autoOpen)
            return;

        PtyPair second;
        pointLink(link, second.slavePath());
        QVERIFY(waitUntil([&] { return form.station->serialLine().isOpen(); }));
        QCOMPARE(form.statusPanelText(0),
                 QStringLiteral("Порт ") + link + QStringLiteral(" открыт"));
        QCOMPARE(form.connectButton->text(), QStringLiteral("Отключиться"));
        QVERIFY(arrowsEnabled(form, true));
        QVERIFY(!form.connectAction->isEnabled());
        QVERIFY(form.disconnectAction->isEnabled());
        QVERIFY(w.boxes.shown.isEmpty());

        form.pollWeightBox->click();
        QVERIFY(!form.station->polling());
    }

    // "Получить вес", "Test packet" and "Send" go to the station with the field's text (the
    // field keeps it); the settings dialog's number applies to the next query; the weight
    // of a reply shows in the big digits.
    void debugToolsAndWeight() {
        WindowOnLine w;
        MainWindow& form = *w.form;
        QVERIFY(w.connectPort());
        w.clearLogAndLine();

        form.getWeightButton->click();
        QCOMPARE(spaced(w.line.readAvailable()), QStringLiteral("FF 21 20 2E D0 03"));
        form.settingsDialog->onWeightNumChosen(1); // the dialog's choice "2"
        QCOMPARE(form.station->settings().WeightNum, 2);
        form.getWeightButton->click();
        QCOMPARE(spaced(w.line.readAvailable()), QStringLiteral("FF 22 20 2E D3 03"));
        form.testPacketButton->click();
        QCOMPARE(spaced(w.line.readAvailable()), QStringLiteral("FF 22 20 49 B4 03"));
        form.sendTextEdit->setText(QStringLiteral("AB"));
        form.sendTextButton->click();
        QCOMPARE(spaced(w.line.readAvailable()), QStringLiteral("41 42"));
        QCOMPARE(form.sendTextEdit->text(), QStringLiteral("AB"));
        QCOMPARE(w.log().last(), QStringLiteral("Вручную отправлено: 2"));

        QSignalSpy blocks(&form.station->serialLine(), &SerialLine::bytesIn);
        QVERIFY(w.line.writeBytes(hex("FF 21 20 2E 01 00 00 00 04 D2 00 0F 01 F4 E6 03")));
        QVERIFY(blocks.wait(2000));
        QCOMPARE(form.weightDisplay->text(),
                 QStringLiteral("12") + startupDecimalSeparator() + QStringLiteral("34"));
        QVERIFY(w.boxes.shown.isEmpty());
    }

    void portSetupDialog_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK with a new port") << true;
        QTest::newRow("Cancel") << false;
    }

    // OK with a new port name on an open port closes it and opens the new one, without the
    // connect button's log line and point-position query; Cancel changes nothing.
    void portSetupDialog() {
        QFETCH(bool, ok);
        PtyPair second;
        WindowOnLine w;
        MainWindow& form = *w.form;
        SerialLine& port = form.station->serialLine();
        QVERIFY(w.connectPort());
        w.clearLogAndLine();
        QString shownPort;
        form.settingsDialog->runPortSetup = [&](QWidget*, const LineSettings& current,
                                                const QStringList&) -> std::optional<LineSettings> {
            shownPort = current.portName;
            if (!ok)
                return std::nullopt;
            LineSettings chosen = current;
            chosen.portName = second.slavePath();
            chosen.baudRate = BaudRate::br19200;
            return chosen;
        };
        QSignalSpy closes(&port, &SerialLine::closed);
        QSignalSpy lineEvents(&port, &SerialLine::lineEvent);

        form.portSetupButton->click();

        QCOMPARE(shownPort, w.line.slavePath());
        const QString now = ok ? second.slavePath() : w.line.slavePath();
        QVERIFY(port.isOpen());
        QCOMPARE(port.portName(), now);
        QCOMPARE(port.settings().baudRate, ok ? BaudRate::br19200 : BaudRate::br9600);
        QCOMPARE(closes.size(), ok ? 1 : 0);
        const auto opens = std::count_if(lineEvents.begin(), lineEvents.end(),
                                         [](const QList<QVariant>& e) { return e[0] == "opened"; });
        QCOMPARE(opens, ok ? 1 : 0);
        QCOMPARE(form.statusPanelText(0),
                 QStringLiteral("Порт ") + now + QStringLiteral(" открыт"));
        QVERIFY(w.log().isEmpty());
        QVERIFY(w.boxes.shown.isEmpty());
        QCOMPARE(second.readExactly(1, 50), QByteArray());

        // The light commands go to whichever port is open now.
        form.lightButton(2)->click();
        PtyPair& active = ok ? second : w.line;
        QCOMPARE(spaced(active.readAvailable()), stateCommand(1));
    }

    // ---- the network --------------------------------------------------------------------

    // The operator may leave the settings dialog open for a long time: requests go on being
    // served meanwhile, by the dialog's own event loop.
    void servedWhileADialogIsOpen() {
        ServingWindow w;
        QByteArray answer;
        QTimer::singleShot(0, w.form.get(), [&] {
            answer = w.askBody("SetTrafficState=0011&GetTrafficState");
            w.form->settingsDialog->reject();
        });
        w.form->settingsAction->trigger();
        QCOMPARE(answer, QByteArray("0011"));
        QCOMPARE(spaced(w.lineBytes(10)), stateCommand(12));
    }

    // The panel says the server listens on its port, whatever its connections do, drawn
    // at most every NetworkPanelRefreshMs with the latest text.
    void networkPanelFollowsTheConnection() {
        ServingWindow w({.lineOpen = false});
        MainWindow& form = *w.form;
        const QString listening = QStringLiteral("Сетевой порт %1 открыт").arg(w.port);

        RawConnection connection;
        QVERIFY(connection.connectTo("127.0.0.1", w.port));
        QTRY_COMPARE(form.statusPanelText(1), listening);
        QVERIFY(connection.send(get("GetTrafficState")));
        QCOMPARE(bodyOf(connection.readUntilClosed(1s)), QByteArray("0000"));

        QCOMPARE(w.askBody("GetTrafficState"), QByteArray("0000"));
        serveFor(100ms); // a read is answered at once; its connection's events come after
        QCOMPARE(form.statusPanelText(1), listening);

        QLabel* panel = networkPanel(form);
        QVERIFY(panel);
        QTRY_COMPARE(panel->text(), listening);
        form.showNetworkPanel(QStringLiteral("Сеть выключена"));
        form.showNetworkPanel(QStringLiteral("latest"));
        QCOMPARE(panel->text(), listening); // not drawn yet
        QCOMPARE(form.statusPanelText(1), QStringLiteral("latest"));
        QTRY_COMPARE(panel->text(), QStringLiteral("latest"));
    }

    // A weighing registered over HTTP shows in a status bar panel of its own: its id and its
    // weight as the window writes it.
    void lastWeighingInTheStatusBar() {
        ServingWindow w;
        MainWindow& form = *w.form;
        QVERIFY(!form.windowStatusBar->findChild<QLabel*>(QStringLiteral("weighingPanel")));
        QSignalSpy blocks(&form.station->serialLine(), &SerialLine::bytesIn);
        // The platform at zero, then 12.34 settled over the stable window.
        for (const int hundredths :
             {0, 1234, 1234, 1234, 1234, 1234, 1234, 1234, 1234, 1234, 1234, 1234, 1234, 1234}) {
            QVERIFY(w.line.writeBytes(buildWeightReply(1, hundredths)));
            QVERIFY(blocks.wait(2000));
            serveFor(100ms);
        }
        const QByteArray body = R"({"ref": "R1"})";
        const QByteArray answer = w.ask("POST /api/weighings HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Type: application/json\r\nContent-Length: " +
                                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QCOMPARE(statusOf(answer), 201);
        auto* panel = form.windowStatusBar->findChild<QLabel*>(QStringLiteral("weighingPanel"));
        QVERIFY(panel);
        const qint64 id = QJsonDocument::fromJson(bodyOf(answer))
                              .object()["weighing"]
                              .toObject()["id"]
                              .toInteger();
        QCOMPARE(panel->text(), QStringLiteral("Взвешивание № %1: 12,34 kg").arg(id));
    }

    // With position sensors ([Inputs], here pymodbus as the module of the weight and the
    // beams) a status bar panel follows the beams and the position as the station tells
    // them, and says when the sensors are lost; without them there is no such panel.
    void platformPanelFollowsTheSensors() {
        WindowOnLine plain;
        serveFor(200ms);
        QVERIFY(!plain.form->windowStatusBar->findChild<QLabel*>(QStringLiteral("platformPanel")));

        ModbusPeer module(true);
        QVERIFY(module.started());
        QVERIFY(module.command("di 0 0 0"));
        const QByteArray address = module.where().toUtf8();
        LineConfig config;
        config.pollAtStart = true;
        config.extra = "[Safety]\nOccupiedAbove=100\n[Indicator]\nProtocol=modbus\nPollMs=100\n"
                       "Address=" +
                       address + "\n[Inputs]\nDriver=modbus\nPollMs=100\nAddress=" + address + "\n";
        WindowOnLine w(config);
        QLabel* panel = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            panel = w.form->windowStatusBar->findChild<QLabel*>(QStringLiteral("platformPanel")),
            10000);
        const QString clearEmpty =
            QStringLiteral("Въезд: свободно · Выезд: свободно · Положение: не верно");
        QTRY_COMPARE_WITH_TIMEOUT(panel->text(), clearEmpty, 10000);

        const struct {
            QByteArray command;
            QString shown;
        } steps[] = {
            {"hr 0 500", QStringLiteral("Въезд: свободно · Выезд: свободно · Положение: верно")},
            {"di 0 1 0",
             QStringLiteral("Въезд: перекрыто · Выезд: свободно · Положение: не верно")},
            {"di 0 0 1",
             QStringLiteral("Въезд: свободно · Выезд: перекрыто · Положение: не верно")},
            {"silent on", QStringLiteral("Датчики потеряны")},
        };
        for (const auto& step : steps) {
            QVERIFY(module.command(step.command));
            QTRY_COMPARE_WITH_TIMEOUT(panel->text(), step.shown, 10000);
        }
        QVERIFY(!panel->toolTip().isEmpty()); // why they are lost
        QVERIFY(module.command("di 0 0 0"));
        QVERIFY(module.command("hr 0 0"));
        QVERIFY(module.command("silent off"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->text(), clearEmpty, 15000);
        QVERIFY(panel->toolTip().isEmpty());
    }

    // The port panel shows the whole text of a long port name.
    void portPanelShowsTheWholeName() {
        WindowOnLine w;
        MainWindow& form = *w.form;
        form.show();
        const QList<QLabel*> panels = form.windowStatusBar->findChildren<QLabel*>();
        QCOMPARE(panels.size(), 2);
        QLabel* panel = panels[0];
        const QString text = QStringLiteral("Порт /dev/ttyUSB0 открыт");
        form.showPortPanel(text);
        QCOMPARE(form.statusPanelText(0), text);
        QTRY_VERIFY(panel->contentsRect().width() >= panel->fontMetrics().horizontalAdvance(text));
        QVERIFY(panel->width() >= 100);
    }

    // In debug mode each request's lines replace the operator log, and "Save to file" saves
    // them, every one ended by CR LF, an empty last one too.
    void debugRequestTakesThePlaceOfTheLog() {
        WorkingDir cwd;
        ServingWindow w({.lineOpen = false, .debug = true});

        // A lone "&" is one empty entry: an empty first line. No query: empty lines.
        QCOMPARE(w.ask("GET /?& HTTP/1.1\r\n\r\n").left(15), QByteArray("HTTP/1.1 200 OK"));
        QTRY_COMPARE(w.log(), (QStringList{"", "HTTP/1.1", "&", "/", "&"}));
        QCOMPARE(w.ask("GET /x HTTP/1.1\r\n\r\n").left(15), QByteArray("HTTP/1.1 200 OK"));
        QTRY_COMPARE(w.log(), (QStringList{"HTTP/1.1", "", "/x", ""}));

        w.form->saveLogButton->click();

        QCOMPARE(fileBytes(cwd.file(QStringLiteral("protocol.txt"))),
                 QByteArray("HTTP/1.1\r\n\r\n/x\r\n\r\n"));
        QVERIFY(w.boxes.shown.isEmpty());
    }

    void closingWithRequestsWaiting_data() {
        QTest::addColumn<bool>("closeButton");
        QTest::newRow("window destroyed") << false;
        QTest::newRow("closed from the event loop ahead of the hand-overs") << true;
    }

    // Requests wait for the main thread while it closes the window: closing returns at once,
    // and every client gets its answer or a closed connection, never a hang.
    void closingWithRequestsWaiting() {
        QFETCH(bool, closeButton);
        ServingWindow w;
        w.form->show();
        if (closeButton)
            QMetaObject::invokeMethod(
                w.form.get(), [&w] { w.form->close(); }, Qt::QueuedConnection);
        WaitingRequests waiting;
        QVERIFY(startWaitingRequests(waiting, w.port));

        QElapsedTimer clock;
        clock.start();
        if (closeButton) {
            QCoreApplication::processEvents();
            QVERIFY(!w.form->isVisible());
            QVERIFY(!w.form->station->httpServer().active());
            QVERIFY(!w.form->station->serialLine().isOpen());
        }
        w.form.reset();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

        QString why;
        QVERIFY2(waitingRequestsEnded(waiting, why), qPrintable(why));
        serveFor(200ms); // wake-ups still queued for the window must find nothing to run
        // Closing puts the lights to red before the port closes; nothing after it.
        QCOMPARE(w.lineBytes(closeButton ? 10 : 0),
                 closeButton ? hex("FF 3F 20 58 01 00 3F 3F B9 03") : QByteArray());
        QCOMPARE(exchange("127.0.0.1", w.port, get("GetWeight"), 300ms), QByteArray());
        QVERIFY(w.boxes.shown.isEmpty());
    }
};

QTEST_MAIN(MainWindowLineTest)
#include "tst_mainwindow_line.moc"
