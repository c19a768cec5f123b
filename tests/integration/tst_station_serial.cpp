// The station on a real line, without a window: connect and disconnect, AutoOpen, the light
// commands, the receive dispatch, the line state, and a line that goes away and comes back.

#include "core/StationError.h"
#include "core/WeightText.h"
#include "protocol/Packet.h"
#include "station/StationStatus.h"
#include "support/Hex.h"
#include "support/StationOnLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::hex;
using kelvarin::test::LineConfig;
using kelvarin::test::PtyPair;
using kelvarin::test::receive;
using kelvarin::test::RecordingView;
using kelvarin::test::spaced;
using kelvarin::test::StationOnLine;
using kelvarin::test::waitUntil;
using LineState = Station::LineState;

namespace {

const QString NotConnected = QStringLiteral("Порт не подключен!");
const char* const PointPositionQuery = "FF 21 20 2E 20 F0 03";
const char* const AllRedCommand = "FF 3F 20 58 01 00 3F 3F B9 03";

// The state command for a mask of green lights; its check byte is B9 XOR the mask.
QString stateCommand(int mask) {
    return QString::asprintf("FF 3F 20 58 01 %02X 3F 3F %02X 03", mask, 0xB9 ^ mask);
}

// The lines a symlink points at; re-pointing it stands for a line that is unplugged and
// plugged back in under the same name.
void pointLink(const QString& link, const QString& target) {
    QFile::remove(link);
    if (!target.isEmpty())
        QVERIFY(QFile::link(target, link));
}

QStringList decodeLines(const char* hexLine, const QString& weight, const char* adc,
                        const char* gross) {
    return {QStringLiteral("Значения веса по маске"), QString::fromLatin1(hexLine),
            QStringLiteral("Вес: ") + weight, QStringLiteral("Код АЦП: ") + adc,
            QStringLiteral("Вес БРУТТО: ") + gross};
}

QString sep() {
    return QString(startupDecimalSeparator());
}

// The texts of the messages of one kind the view was told to show.
QStringList messagesOf(const RecordingView& view, MessageKind kind) {
    QStringList texts;
    for (const auto& [k, text] : view.messages)
        if (k == kind)
            texts << text;
    return texts;
}

QList<LineState> statesOf(const QSignalSpy& changes) {
    QList<LineState> states;
    for (const QList<QVariant>& arguments : changes)
        states << arguments.at(0).value<LineState>();
    return states;
}

} // namespace

class StationSerialTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QCoreApplication::setApplicationName(QStringLiteral("Kelvarin"));
        startupDecimalSeparator();
    }

    void connectAndDisconnect_data() {
        QTest::addColumn<bool>("toggle");
        QTest::newRow("toggle twice") << true;
        QTest::newRow("connect, then disconnect") << false;
    }

    void connectAndDisconnect() {
        QFETCH(bool, toggle);
        StationOnLine st;
        Station& station = *st.station;
        const QString name = st.line.slavePath();
        st.clearLogAndLine();

        if (toggle)
            station.toggleConnection();
        else
            station.connectLine();

        QVERIFY(station.serialLine().isOpen());
        QCOMPARE(st.view.portPanel, QStringLiteral("Порт ") + name + QStringLiteral(" открыт"));
        QCOMPARE(station.lineState(), LineState::Open);
        QCOMPARE(st.log(), QStringList{QStringLiteral("Соединение с ") + name +
                                       QStringLiteral(" установлено.")});
        QCOMPARE(spaced(st.line.readAvailable()), QString::fromLatin1(PointPositionQuery));
        if (!toggle) {
            station.connectLine(); // already open: nothing happens
            QVERIFY(station.serialLine().isOpen());
            QCOMPARE(st.log().size(), 1);
            QCOMPARE(st.line.readExactly(1, 50), QByteArray());
        }

        if (toggle)
            station.toggleConnection();
        else
            station.disconnectLine();

        QVERIFY(!station.serialLine().isOpen());
        QCOMPARE(st.view.portPanel, QStringLiteral("Порт закрыт"));
        QCOMPARE(station.lineState(), LineState::Closed);
        QCOMPARE(st.log().size(), 1);
        // The lights go red before the port closes; nothing after that.
        QCOMPARE(spaced(st.line.readExactly(10, 1000)), QString::fromLatin1(AllRedCommand));
        QCOMPARE(st.line.readExactly(1, 50), QByteArray());
        QVERIFY(st.view.messages.isEmpty());
    }

    void allRedWhenTheStationLetsGo_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("allRedOnExit");
        for (const char* how : {"toggle", "disconnect", "exit"}) {
            QTest::addRow("%s", how) << QString::fromLatin1(how) << true;
            QTest::addRow("%s, AllRedOnExit=0", how) << QString::fromLatin1(how) << false;
        }
    }

    // Disconnecting or ending puts all lights to red on the line and in the flags, so that
    // nothing stays green unattended and a reconnect brings no green back.
    void allRedWhenTheStationLetsGo() {
        QFETCH(QString, how);
        QFETCH(bool, allRedOnExit);
        LineConfig config;
        config.extra = allRedOnExit ? "" : "[Safety]\nAllRedOnExit=0\n";
        StationOnLine st(config);
        Station& station = *st.station;
        QVERIFY(st.connectPort());
        station.pressLightButton(2);  // light 1 green
        station.pressLightButton(12); // light 4 alone green
        station.pressLightButton(6);  // light 3 green too
        QCOMPARE(station.lights().state().toStateString(), QStringLiteral("0011"));
        st.clearLogAndLine();

        if (how == QLatin1String("toggle"))
            station.toggleConnection();
        else if (how == QLatin1String("disconnect"))
            station.disconnectLine();
        else
            station.shutdown();

        QVERIFY(!station.serialLine().isOpen());
        if (allRedOnExit) {
            QCOMPARE(spaced(st.line.readExactly(10, 1000)), QString::fromLatin1(AllRedCommand));
            QCOMPARE(station.lights().state().toStateString(), QStringLiteral("0000"));
            QCOMPARE(st.view.lightsShown.last().toStateString(), QStringLiteral("0000"));
        } else {
            QCOMPARE(station.lights().state().toStateString(), QStringLiteral("0011"));
        }
        QCOMPARE(st.line.readExactly(1, 50), QByteArray());
        QVERIFY(st.view.messages.isEmpty());
    }

    void connectThatCannotOpen_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("thrown");      // for the caller to show
        QTest::addColumn<QStringList>("informs"); // shown by the station itself
        QTest::newRow("no such port")
            << QStringLiteral("/dev/kelvarin-no-such-tty")
            << QStringLiteral("Unable to open com port (Error: 2)") << QStringList{};
        QTest::newRow("no port name")
            << QString() << QString() << QStringList{QStringLiteral("Не указан COM-порт!")};
    }

    // One error for the operator, nothing logged, the line stays closed.
    void connectThatCannotOpen() {
        QFETCH(QString, port);
        QFETCH(QString, thrown);
        QFETCH(QStringList, informs);
        LineConfig config;
        config.port = port;
        config.portGiven = true;
        StationOnLine st(config);
        Station& station = *st.station;
        QCOMPARE(station.serialLine().portName(), port);
        st.clearLogAndLine();

        QString error;
        try {
            station.connectLine();
        } catch (const StationError& e) {
            error = e.text();
        }

        QCOMPARE(error, thrown);
        QCOMPARE(messagesOf(st.view, MessageKind::Information), informs);
        QCOMPARE(st.view.messages.size(), informs.size());
        QVERIFY(!station.serialLine().isOpen());
        QVERIFY(st.log().isEmpty());
        QCOMPARE(st.view.portPanel, QStringLiteral("Порт закрыт"));
        QCOMPARE(station.lineState(), LineState::Closed);
    }

    // The port opens before the first push, so the all-red state reaches the lights.
    void autoOpenOpensBeforeTheFirstPush() {
        LineConfig config;
        config.autoOpen = true;
        StationOnLine st(config);
        const QString name = st.line.slavePath();
        QVERIFY(st.view.messages.isEmpty());
        QVERIFY(st.station->serialLine().isOpen());
        QCOMPARE(st.station->lineState(), LineState::Open);
        QCOMPARE(st.view.portPanel, QStringLiteral("Порт ") + name + QStringLiteral(" открыт"));
        QCOMPARE(st.log(), QStringList{QStringLiteral("Соединение с ") + name +
                                       QStringLiteral(" установлено.")});
        QCOMPARE(spaced(st.line.readAvailable()),
                 QString::fromLatin1(PointPositionQuery) + QLatin1Char(' ') + AllRedCommand);
        QCOMPARE(st.view.lightsShown.size(), 1);
        QCOMPARE(st.view.lightsShown[0].toStateString(), QStringLiteral("0000"));
        QVERIFY(!st.station->serialLine().reconnecting());
    }

    // A failed AutoOpen shows its message and start-up goes on; when the port appears later
    // the station opens it by itself and sends the light state.
    void autoOpenThatFailsGoesOn() {
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("ttyWEIGH"));
        LineConfig config;
        config.autoOpen = true;
        config.port = link;
        config.debug = true;
        config.timings.reconnectIntervalMs = 20;
        StationOnLine st(config);
        Station& station = *st.station;

        // The message comes once start-up has finished, so that nothing waits for it.
        QVERIFY(st.view.messages.isEmpty());
        QTRY_COMPARE(messagesOf(st.view, MessageKind::Error),
                     QStringList{QStringLiteral("Unable to open com port (Error: 2)")});
        QCOMPARE(st.log(), (QStringList{QStringLiteral("Traffic state: 0"), NotConnected}));
        QCOMPARE(station.lights().state().toStateString(), QStringLiteral("0000"));
        QVERIFY(station.serialLine().reconnecting());
        QCOMPARE(station.lineState(), LineState::Reconnecting);

        QTest::qWait(100);
        QCOMPARE(st.view.messages.size(), 1);
        QCOMPARE(st.log().size(), 2);

        pointLink(link, st.line.slavePath());
        QVERIFY(waitUntil([&] { return station.serialLine().isOpen(); }));
        QCOMPARE(st.log().mid(2), (QStringList{QStringLiteral("Соединение с ") + link +
                                                   QStringLiteral(" восстановлено."),
                                               QStringLiteral("Traffic state: 0")}));
        // The all-red state of start-up reaches the lights now.
        QCOMPARE(spaced(st.line.readExactly(17, 1000)),
                 QString::fromLatin1(PointPositionQuery) + QLatin1Char(' ') + AllRedCommand);
        QVERIFY(!station.serialLine().reconnecting());
        QCOMPARE(station.lineState(), LineState::Open);
        QCOMPARE(st.view.messages.size(), 1);
    }

    void lightButtonSendsOneStateCommand_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("packet");
        QTest::newRow("9 from all red") << "0000" << 9 << "FF 3F 20 58 01 01 3F 3F B8 03";
        QTest::newRow("9 again") << "1000" << 9 << "FF 3F 20 58 01 00 3F 3F B9 03";
        QTest::newRow("10 from all red") << "0000" << 10 << stateCommand(2);
        QTest::newRow("10 on green") << "1110" << 10 << stateCommand(0);
        QTest::newRow("11 from all red") << "0000" << 11 << stateCommand(4);
        QTest::newRow("11 on green") << "1111" << 11 << stateCommand(0);
        QTest::newRow("12 from all red") << "0000" << 12 << stateCommand(8);
        QTest::newRow("3 from all green") << "1111" << 3 << stateCommand(13);
        QTest::newRow("1 on red light") << "0101" << 1 << stateCommand(10);
        QTest::newRow("2") << "0000" << 2 << stateCommand(1);
        QTest::newRow("4") << "1000" << 4 << stateCommand(3);
        QTest::newRow("6") << "1100" << 6 << stateCommand(7);
        QTest::newRow("8") << "1110" << 8 << stateCommand(15);
        QTest::newRow("5") << "1111" << 5 << stateCommand(11);
        QTest::newRow("7") << "1111" << 7 << stateCommand(7);
    }

    // On an open port every press puts exactly one packet on the line, the state command of
    // what the lights show after the press, and shows that state once.
    void lightButtonSendsOneStateCommand() {
        QFETCH(QString, before);
        QFETCH(int, button);
        QFETCH(QString, packet);
        LineConfig config;
        config.debug = true;
        StationOnLine st(config);
        QVERIFY(st.connectPort());
        QCOMPARE(st.station->lights().write(before, QStringLiteral("test")).status, 200);
        QTRY_VERIFY(st.station->status().snapshot()->lightsDelivered);
        st.clearLogAndLine();
        const qsizetype shown = st.view.lightsShown.size();

        st.station->pressLightButton(button);

        QCOMPARE(spaced(st.line.readAvailable()), packet);
        QCOMPARE(st.line.readExactly(1, 50), QByteArray());
        const int mask = LightMask(st.station->lights().state());
        QCOMPARE(packet.mid(15, 2).toInt(nullptr, 16), mask);
        QCOMPARE(st.log(), QStringList{QStringLiteral("Traffic state: ") + QString::number(mask)});
        QCOMPARE(st.view.lightsShown.size(), shown + 1);
        QVERIFY(st.view.lightsShown.last() == st.station->lights().state());
        QVERIFY(st.view.messages.isEmpty());
    }

    void receiveDispatch_data() {
        QTest::addColumn<bool>("debug");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QStringList>("lines");

        const QByteArray typeReply = hex("FF 21 20 49 01 02 B4 03");
        const QString typeHex = QStringLiteral("FF 21 20 49 01 02 B4 03 ");
        QTest::newRow("device type, debug")
            << true << typeReply
            << QStringList{"Поступили символы!", typeHex, "8", "Запрос на тип устройства весов",
                           typeHex};
        QTest::newRow("device type") << false << typeReply << QStringList{};

        const QByteArray weight = hex("FF 21 20 2E 01 00 00 00 04 D2 00 0F 01 F4 E6 03");
        const char* weightHex = "FF 21 20 2E 01 00 00 00 04 D2 00 0F 01 F4 E6 03 ";
        const QStringList decoded = decodeLines(weightHex, "12" + sep() + "34", "421015", "500");
        QTest::newRow("weight") << false << weight << decoded;
        QTest::newRow("weight, debug")
            << true << weight << QStringList{"Поступили символы!", weightHex, "16"} + decoded;
        // A reply from another address than WeightNum is decoded all the same.
        const QByteArray other = hex("FF 3E 20 2E 01 00 00 00 00 64 00 07 00 05 E6 03");
        QTest::newRow("weight from address 30")
            << false << other
            << decodeLines("FF 3E 20 2E 01 00 00 00 00 64 00 07 00 05 E6 03 ", "1", "01007", "5");

        const QByteArray light = hex("FF 3F 20 58 01 00 3F 3F B9 03");
        QTest::newRow("light command, debug")
            << true << light
            << QStringList{"Поступили символы!", "FF 3F 20 58 01 00 3F 3F B9 03 ", "10"};
        QTest::newRow("light command") << false << light << QStringList{};

        QTest::newRow("3 bytes, debug")
            << true << hex("FF 21 20") << QStringList{"Поступили символы!", "FF 21 20 ", "3"};
        QTest::newRow("3 bytes") << false << hex("FF 21 20") << QStringList{};
        QTest::newRow("one byte, debug")
            << true << hex("2E") << QStringList{"Поступили символы!", "2E ", "1"};

        const QByteArray garbage = hex("00 10 EF FF 03 10 10 EF EF 2E 49 00 FF FF 80 7F");
        QTest::newRow("garbage, debug")
            << true << garbage
            << QStringList{"Поступили символы!", "00 10 EF FF 03 10 10 EF EF 2E 49 00 FF FF 80 7F ",
                           "16"};
        QTest::newRow("garbage") << false << garbage << QStringList{};
    }

    void receiveDispatch() {
        QFETCH(bool, debug);
        QFETCH(QByteArray, block);
        QFETCH(QStringList, lines);
        LineConfig config;
        config.debug = debug;
        StationOnLine st(config);
        QVERIFY(st.connectPort());
        st.clearLogAndLine();
        QSignalSpy blocks(&st.station->serialLine(), &SerialLine::bytesIn);

        QVERIFY(st.line.writeBytes(block));

        QVERIFY(blocks.wait(2000));
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(st.log(), lines);
        QVERIFY(st.view.messages.isEmpty());
        QVERIFY(st.station->serialLine().isOpen());
    }

    // A reply written in two pieces a few milliseconds apart is one block and one decode.
    void replyInPiecesIsOneBlock() {
        LineConfig config;
        config.debug = true;
        StationOnLine st(config);
        QVERIFY(st.connectPort());
        st.clearLogAndLine();
        QSignalSpy blocks(&st.station->serialLine(), &SerialLine::bytesIn);
        const QByteArray reply = hex("FF 21 20 2E 01 00 00 00 00 05 00 07 01 00 F3 03");

        QVERIFY(st.line.writeBytes(reply.left(5)));
        QTest::qWait(5);
        QVERIFY(st.line.writeBytes(reply.mid(5)));

        QVERIFY(blocks.wait(2000));
        QTest::qWait(2 * ReceiveGapMs);
        QCOMPARE(blocks.size(), 1);
        const char* hexLine = "FF 21 20 2E 01 00 00 00 00 05 00 07 01 00 F3 03 ";
        QCOMPARE(st.log(), QStringList({"Поступили символы!", hexLine, "16"}) +
                               decodeLines(hexLine, "0" + sep() + "05", "057", "256"));
        QCOMPARE(st.view.weight, "0" + sep() + "05");
    }

    // The far end vanishes while the port is open and polled: one log line naming the loss,
    // the port closed, no message, and then polling is silent.
    void lostLine() {
        StationOnLine st;
        Station& station = *st.station;
        const QString name = st.line.slavePath();
        QVERIFY(st.connectPort());
        station.setPolling(true);
        QVERIFY(station.polling());
        st.line.readAvailable();
        QCOMPARE(spaced(receive(st.line, 6)), QStringLiteral("FF 21 20 2E D0 03"));
        const QStringList before = st.log();

        st.line.closeMaster();

        QVERIFY(waitUntil([&] { return !station.serialLine().isOpen(); }));
        QTest::qWait(800); // two more ticks of the poll timer
        QStringList added = st.log().mid(before.size());
        // A tick that met the loss before it was noticed logged its query first.
        const QString query = packetToText(hex("FF 21 20 2E D0 03"));
        QVERIFY(added.count(query) <= 1);
        added.removeAll(query);
        QCOMPARE(added.size(), 1);
        QVERIFY2(added[0].startsWith(QStringLiteral("Связь с портом ") + name +
                                     QStringLiteral(" потеряна: ")),
                 qPrintable(added[0]));
        QVERIFY(st.view.messages.isEmpty());
        QCOMPARE(st.view.portPanel, QStringLiteral("Порт закрыт"));
        QVERIFY(station.polling());
        QVERIFY(!station.serialLine().reconnecting()); // AutoOpen is off
        QCOMPARE(station.lineState(), LineState::Closed);
    }

    // With AutoOpen the station opens the line again once it is back, with one log line;
    // disconnecting stops the retries.
    void lostLineComesBack_data() {
        QTest::addColumn<bool>("stopRetries");
        QTest::newRow("line comes back") << false;
        QTest::newRow("operator disconnects") << true;
    }

    void lostLineComesBack() {
        QFETCH(bool, stopRetries);
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("ttyWEIGH"));
        auto first = std::make_unique<PtyPair>();
        pointLink(link, first->slavePath());
        LineConfig config;
        config.autoOpen = true;
        config.port = link;
        config.timings.reconnectIntervalMs = 20;
        StationOnLine st(config);
        Station& station = *st.station;
        QVERIFY(station.serialLine().isOpen());
        station.setPolling(true);
        st.view.clearLog();

        pointLink(link, QString()); // gone for good until it is plugged in again
        first->closeMaster();
        QVERIFY(waitUntil([&] { return !station.serialLine().isOpen(); }));
        QVERIFY(waitUntil([&] { return station.serialLine().reconnecting(); }));
        QTest::qWait(150); // several failed retries
        QCOMPARE(st.log().size(), 1);
        QVERIFY(st.log()[0].startsWith(QStringLiteral("Связь с портом ") + link));
        QVERIFY(st.view.messages.isEmpty());
        QCOMPARE(station.lineState(), LineState::Reconnecting);

        if (!stopRetries) {
            // The operator gives light 1 the way while the line is gone.
            station.pressLightButton(2);
            QCOMPARE(st.log().mid(1), QStringList{NotConnected});
        }
        if (stopRetries) {
            station.disconnectLine();
            QVERIFY(!station.serialLine().reconnecting());
            QCOMPARE(station.lineState(), LineState::Closed);
        }
        PtyPair second;
        pointLink(link, second.slavePath());

        if (stopRetries) {
            QTest::qWait(150);
            QVERIFY(!station.serialLine().isOpen());
            QCOMPARE(st.log().size(), 1);
            QCOMPARE(second.readExactly(1, 50), QByteArray());
            return;
        }
        QVERIFY(waitUntil([&] { return station.serialLine().isOpen(); }));
        QCOMPARE(st.log().mid(2), QStringList{QStringLiteral("Соединение с ") + link +
                                              QStringLiteral(" восстановлено.")});
        QVERIFY(!station.serialLine().reconnecting());
        QCOMPARE(station.lineState(), LineState::Open);
        QCOMPARE(st.view.portPanel, QStringLiteral("Порт ") + link + QStringLiteral(" открыт"));
        // The lights get the last state the line took, never the press they missed while the
        // line was gone (it may be long stale): the panel shows that state again.
        QCOMPARE(spaced(second.readExactly(17, 1000)),
                 QString::fromLatin1(PointPositionQuery) + QLatin1Char(' ') + stateCommand(0));
        QCOMPARE(station.lights().state().toStateString(), QStringLiteral("0000"));
        QCOMPARE(st.view.lightsShown.last().toStateString(), QStringLiteral("0000"));
        // Polling goes on on the new line.
        QCOMPARE(spaced(receive(second, 6)), QStringLiteral("FF 21 20 2E D0 03"));
        QVERIFY(st.view.messages.isEmpty());
    }

    // lineStateChanged fires once for each change of the line state, with the new state.
    void lineStateFollowsTheLine() {
        {
            StationOnLine st;
            QCOMPARE(st.station->lineState(), LineState::Closed);
            QSignalSpy changes(st.station.get(), &Station::lineStateChanged);

            st.station->connectLine();
            QCOMPARE(st.station->lineState(), LineState::Open);
            st.station->disconnectLine();
            QCOMPARE(st.station->lineState(), LineState::Closed);
            QCOMPARE(statesOf(changes), (QList<LineState>{LineState::Open, LineState::Closed}));
        }

        // With AutoOpen a lost line is tried again until it is plugged back in.
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("ttyWEIGH"));
        auto first = std::make_unique<PtyPair>();
        pointLink(link, first->slavePath());
        LineConfig config;
        config.autoOpen = true;
        config.port = link;
        config.timings.reconnectIntervalMs = 20;
        StationOnLine st(config);
        QCOMPARE(st.station->lineState(), LineState::Open);
        QSignalSpy changes(st.station.get(), &Station::lineStateChanged);

        pointLink(link, QString());
        first->closeMaster();
        QVERIFY(waitUntil([&] { return st.station->lineState() == LineState::Reconnecting; }));
        QTest::qWait(100); // failed retries change nothing
        PtyPair second;
        pointLink(link, second.slavePath());
        QVERIFY(waitUntil([&] { return st.station->lineState() == LineState::Open; }));

        // The port closes first; the report of the loss comes after it.
        QCOMPARE(statesOf(changes),
                 (QList<LineState>{LineState::Closed, LineState::Reconnecting, LineState::Open}));
    }

    void lineLostWhileClosingStartsNoReconnect_data() {
        QTest::addColumn<bool>("farEndGone");
        QTest::newRow("far end gone as the station closes") << true;
        QTest::newRow("loss reported after shutdown") << false;
    }

    // A loss reported once shutdown has begun is logged, but the line stays closed.
    void lineLostWhileClosingStartsNoReconnect() {
        QFETCH(bool, farEndGone);
        LineConfig config;
        config.autoOpen = true;
        config.timings.reconnectIntervalMs = 20;
        StationOnLine st(config);
        Station& station = *st.station;
        QVERIFY(station.serialLine().isOpen());
        st.view.clearLog();

        if (farEndGone) {
            // The port closes as it notices the loss, and shutdown starts right then; the
            // report follows from the event loop.
            connect(&station.serialLine(), &SerialLine::closed, &station,
                    [&station] { station.shutdown(); });
            st.line.closeMaster();
        } else {
            station.shutdown();
            // The port reports a loss it noticed as it closed.
            Q_EMIT station.serialLine().findChild<ComPort*>()->lineLost(
                QStringLiteral("Input/output error"));
        }

        QVERIFY(waitUntil([&] { return !st.log().isEmpty(); }));
        QVERIFY2(st.log()[0].startsWith(QStringLiteral("Связь с портом ") + st.line.slavePath() +
                                        QStringLiteral(" потеряна: ")),
                 qPrintable(st.log()[0]));
        QTest::qWait(100);
        QVERIFY(!station.serialLine().reconnecting());
        QCOMPARE(station.lineState(), LineState::Closed);
        QVERIFY(!station.serialLine().isOpen());
        QCOMPARE(st.log().size(), 1);
    }
};

QTEST_GUILESS_MAIN(StationSerialTest)
#include "tst_station_serial.moc"
