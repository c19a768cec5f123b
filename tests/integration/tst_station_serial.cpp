// The main window on a real line: connect and disconnect, AutoOpen, the light commands, the
// receive dispatch, the port setup dialog and a line that goes away and comes back.

#include "core/WeightText.h"
#include "protocol/Packet.h"
#include "support/Hex.h"
#include "support/StationOnLine.h"
#include "ui/GlyphButton.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::hex;
using kelvarin::test::LineConfig;
using kelvarin::test::PtyPair;
using kelvarin::test::receive;
using kelvarin::test::spaced;
using kelvarin::test::StationOnLine;
using kelvarin::test::waitUntil;

namespace {

const QString NotConnected = QStringLiteral("Порт не подключен!");
const char* const PointPositionQuery = "FF 21 20 2E 20 F0 03";
const char* const AllRedCommand = "FF 3F 20 58 01 00 3F 3F B9 03";

// The state command for a mask of green lights; its check byte is B9 XOR the mask.
QString stateCommand(int mask) {
    return QString::asprintf("FF 3F 20 58 01 %02X 3F 3F %02X 03", mask, 0xB9 ^ mask);
}

bool arrowsEnabled(const TMainForm& form, bool enabled) {
    for (int n = 9; n <= 12; ++n)
        if (form.SpeedButton(n)->isEnabled() != enabled)
            return false;
    return true;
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

} // namespace

class StationSerialTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QApplication::setApplicationName(QStringLiteral("Kelvarin"));
        startupDecimalSeparator();
    }

    void connectAndDisconnect_data() {
        QTest::addColumn<bool>("menu");
        QTest::newRow("hidden button") << false;
        QTest::newRow("menu") << true;
    }

    void connectAndDisconnect() {
        QFETCH(bool, menu);
        StationOnLine st;
        TMainForm& form = *st.form;
        const QString name = st.line.slavePath();
        st.clearLogAndLine();
        QVERIFY(form.N9->isEnabled());
        QVERIFY(!form.N10->isEnabled());

        if (menu)
            form.N9->trigger();
        else
            form.Button4->click();

        QVERIFY(form.ComPort1->connected());
        QCOMPARE(form.statusPanelText(0),
                 QStringLiteral("Порт ") + name + QStringLiteral(" открыт"));
        QCOMPARE(form.Button4->text(), QStringLiteral("Отключиться"));
        QVERIFY(arrowsEnabled(form, true));
        QCOMPARE(st.log(), QStringList{QStringLiteral("Соединение с ") + name +
                                       QStringLiteral(" установлено.")});
        QCOMPARE(spaced(st.line.readAvailable()), QString::fromLatin1(PointPositionQuery));
        QVERIFY(!form.N9->isEnabled());
        QVERIFY(form.N10->isEnabled());

        if (menu)
            form.N10->trigger();
        else
            form.Button4->click();

        QVERIFY(!form.ComPort1->connected());
        QCOMPARE(form.statusPanelText(0), QStringLiteral("Порт закрыт"));
        QCOMPARE(form.Button4->text(), QStringLiteral("Подключиться"));
        QVERIFY(arrowsEnabled(form, false));
        QCOMPARE(st.log().size(), 1);
        QCOMPARE(st.line.readExactly(1, 50), QByteArray());
        QVERIFY(form.N9->isEnabled());
        QVERIFY(!form.N10->isEnabled());
        QVERIFY(st.boxes.shown.isEmpty());
    }

    void connectThatCannotOpen_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("box");
        QTest::newRow("no such port") << QStringLiteral("/dev/kelvarin-no-such-tty")
                                      << QStringLiteral("Unable to open com port (Error: 2)");
        QTest::newRow("no port name") << QString() << QStringLiteral("Не указан COM-порт!");
    }

    // One box, nothing logged, nothing on the window changes.
    void connectThatCannotOpen() {
        QFETCH(QString, port);
        QFETCH(QString, box);
        LineConfig config;
        config.port = port;
        config.portGiven = true;
        StationOnLine st(config);
        TMainForm& form = *st.form;
        QCOMPARE(form.ComPort1->portName(), port);
        st.clearLogAndLine();

        form.N9->trigger();

        QCOMPARE(st.boxes.shown, QStringList{box});
        QVERIFY(!form.ComPort1->connected());
        QVERIFY(st.log().isEmpty());
        QCOMPARE(form.statusPanelText(0), QStringLiteral("Порт закрыт"));
        QCOMPARE(form.Button4->text(), QStringLiteral("Подключиться"));
        QVERIFY(arrowsEnabled(form, true));
        QVERIFY(form.N9->isEnabled());
    }

    // The port opens before the first push, so the all-red state reaches the lights.
    void autoOpenOpensBeforeTheFirstPush() {
        LineConfig config;
        config.autoOpen = true;
        StationOnLine st(config);
        const QString name = st.line.slavePath();
        QVERIFY(st.boxes.shown.isEmpty());
        QVERIFY(st.form->ComPort1->connected());
        QCOMPARE(st.form->statusPanelText(0),
                 QStringLiteral("Порт ") + name + QStringLiteral(" открыт"));
        QCOMPARE(st.log(), QStringList{QStringLiteral("Соединение с ") + name +
                                       QStringLiteral(" установлено.")});
        QCOMPARE(spaced(st.line.readAvailable()),
                 QString::fromLatin1(PointPositionQuery) + QLatin1Char(' ') + AllRedCommand);
        QVERIFY(!st.form->ReconnectTimer->isActive());
    }

    // A failed AutoOpen shows its box and start-up goes on; when the port appears later the
    // station opens it by itself and sends the light state.
    void autoOpenThatFailsGoesOn() {
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("ttyWEIGH"));
        LineConfig config;
        config.autoOpen = true;
        config.port = link;
        config.debug = true;
        StationOnLine st(config);
        TMainForm& form = *st.form;

        // The box comes once start-up has finished, so that nothing waits for it.
        QTRY_COMPARE(st.boxes.shown,
                     QStringList{QStringLiteral("Unable to open com port (Error: 2)")});
        QCOMPARE(st.log(), (QStringList{QStringLiteral("Traffic state: 0"), NotConnected}));
        QCOMPARE(form.TrafficLightState.toStateString(), QStringLiteral("0000"));
        QVERIFY(form.isEnabled());
        QVERIFY(form.ReconnectTimer->isActive());
        QVERIFY(form.N10->isEnabled()); // stops the retries

        form.ReconnectTimer->setInterval(20);
        QTest::qWait(100);
        QCOMPARE(st.boxes.shown.size(), 1);
        QCOMPARE(st.log().size(), 2);

        pointLink(link, st.line.slavePath());
        QVERIFY(waitUntil([&] { return form.ComPort1->connected(); }));
        QCOMPARE(st.log().mid(2), (QStringList{QStringLiteral("Соединение с ") + link +
                                                   QStringLiteral(" восстановлено."),
                                               QStringLiteral("Traffic state: 0")}));
        // The all-red state of start-up reaches the lights now.
        QCOMPARE(spaced(st.line.readExactly(17, 1000)),
                 QString::fromLatin1(PointPositionQuery) + QLatin1Char(' ') + AllRedCommand);
        QVERIFY(!form.ReconnectTimer->isActive());
        QCOMPARE(st.boxes.shown.size(), 1);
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

    // On an open port every press puts exactly one packet on the line: the state command of
    // what the panel shows after the press.
    void lightButtonSendsOneStateCommand() {
        QFETCH(QString, before);
        QFETCH(int, button);
        QFETCH(QString, packet);
        LineConfig config;
        config.debug = true;
        StationOnLine st(config);
        QVERIFY(st.connectPort());
        st.form->TrafficLightState.setFromStateString(before);
        st.clearLogAndLine();

        st.form->SpeedButton(button)->click();

        QCOMPARE(spaced(st.line.readAvailable()), packet);
        QCOMPARE(st.line.readExactly(1, 50), QByteArray());
        const int mask = LightMask(st.form->TrafficLightState);
        QCOMPARE(packet.mid(15, 2).toInt(nullptr, 16), mask);
        QCOMPARE(st.log(), QStringList{QStringLiteral("Traffic state: ") + QString::number(mask)});
        QVERIFY(st.boxes.shown.isEmpty());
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
        QSignalSpy blocks(st.form->ComPort1, &ComPort::rxChar);

        QVERIFY(st.line.writeBytes(block));

        QVERIFY(blocks.wait(2000));
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(st.log(), lines);
        QVERIFY(st.boxes.shown.isEmpty());
        QVERIFY(st.form->ComPort1->connected());
    }

    // A reply written in two pieces a few milliseconds apart is one block and one decode.
    void replyInPiecesIsOneBlock() {
        LineConfig config;
        config.debug = true;
        StationOnLine st(config);
        QVERIFY(st.connectPort());
        st.clearLogAndLine();
        QSignalSpy blocks(st.form->ComPort1, &ComPort::rxChar);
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
        QCOMPARE(st.form->Label1->text(), "0" + sep() + "05");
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
        StationOnLine st;
        TMainForm& form = *st.form;
        QVERIFY(st.connectPort());
        st.clearLogAndLine();
        QString shownPort;
        form.SetupForm->runPortSetup = [&](QWidget*, const LineSettings& current,
                                           const QStringList&) -> std::optional<LineSettings> {
            shownPort = current.portName;
            if (!ok)
                return std::nullopt;
            LineSettings chosen = current;
            chosen.portName = second.slavePath();
            chosen.baudRate = BaudRate::br19200;
            return chosen;
        };
        QSignalSpy closes(form.ComPort1, &ComPort::afterClose);
        QSignalSpy opens(form.ComPort1, &ComPort::afterOpen);

        form.Button5->click();

        QCOMPARE(shownPort, st.line.slavePath());
        const QString now = ok ? second.slavePath() : st.line.slavePath();
        QVERIFY(form.ComPort1->connected());
        QCOMPARE(form.ComPort1->portName(), now);
        QCOMPARE(form.ComPort1->baudRate(), ok ? BaudRate::br19200 : BaudRate::br9600);
        QCOMPARE(closes.size(), ok ? 1 : 0);
        QCOMPARE(opens.size(), ok ? 1 : 0);
        QCOMPARE(form.statusPanelText(0),
                 QStringLiteral("Порт ") + now + QStringLiteral(" открыт"));
        QVERIFY(st.log().isEmpty());
        QVERIFY(st.boxes.shown.isEmpty());
        QCOMPARE(second.readExactly(1, 50), QByteArray());

        // The light commands go to whichever port is open now.
        form.SpeedButton(2)->click();
        PtyPair& active = ok ? second : st.line;
        QCOMPARE(spaced(active.readAvailable()), stateCommand(1));
    }

    // The far end vanishes while the port is open and polled: one log line naming the loss,
    // the port closed, no box, and then polling is silent.
    void lostLine() {
        StationOnLine st;
        TMainForm& form = *st.form;
        const QString name = st.line.slavePath();
        QVERIFY(st.connectPort());
        form.CheckBox1->click();
        QVERIFY(form.TimerWeight->isActive());
        st.line.readAvailable();
        QCOMPARE(spaced(receive(st.line, 6)), QStringLiteral("FF 21 20 2E D0 03"));
        const QStringList before = st.log();

        st.line.closeMaster();

        QVERIFY(waitUntil([&] { return !form.ComPort1->connected(); }));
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
        QVERIFY(st.boxes.shown.isEmpty());
        QCOMPARE(form.statusPanelText(0), QStringLiteral("Порт закрыт"));
        QCOMPARE(form.Button4->text(), QStringLiteral("Подключиться"));
        QVERIFY(form.TimerWeight->isActive());
        QVERIFY(!form.ReconnectTimer->isActive()); // AutoOpen is off
        QVERIFY(form.N9->isEnabled());
        QVERIFY(!form.N10->isEnabled());
    }

    // With AutoOpen the station opens the line again once it is back, with one log line;
    // "Отключить" stops the retries.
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
        StationOnLine st(config);
        TMainForm& form = *st.form;
        QVERIFY(form.ComPort1->connected());
        form.ReconnectTimer->setInterval(20);
        form.CheckBox1->click();
        st.form->Button6->click();

        pointLink(link, QString()); // gone for good until it is plugged in again
        first->closeMaster();
        QVERIFY(waitUntil([&] { return !form.ComPort1->connected(); }));
        QVERIFY(waitUntil([&] { return form.ReconnectTimer->isActive(); }));
        QTest::qWait(150); // several failed retries
        QCOMPARE(st.log().size(), 1);
        QVERIFY(st.log()[0].startsWith(QStringLiteral("Связь с портом ") + link));
        QVERIFY(st.boxes.shown.isEmpty());
        QVERIFY(form.N10->isEnabled());

        if (!stopRetries) {
            // The operator gives light 1 the way while the line is gone.
            form.SpeedButton(2)->click();
            QCOMPARE(st.log().mid(1), QStringList{NotConnected});
        }
        if (stopRetries) {
            form.N10->trigger();
            QVERIFY(!form.ReconnectTimer->isActive());
            QVERIFY(!form.N10->isEnabled());
        }
        PtyPair second;
        pointLink(link, second.slavePath());

        if (stopRetries) {
            QTest::qWait(150);
            QVERIFY(!form.ComPort1->connected());
            QCOMPARE(st.log().size(), 1);
            QCOMPARE(second.readExactly(1, 50), QByteArray());
            return;
        }
        QVERIFY(waitUntil([&] { return form.ComPort1->connected(); }));
        QCOMPARE(st.log().mid(2), QStringList{QStringLiteral("Соединение с ") + link +
                                              QStringLiteral(" восстановлено.")});
        QVERIFY(!form.ReconnectTimer->isActive());
        QCOMPARE(form.statusPanelText(0),
                 QStringLiteral("Порт ") + link + QStringLiteral(" открыт"));
        // The lights get the state the panel shows, which they missed while the line was gone.
        QCOMPARE(spaced(second.readExactly(17, 1000)),
                 QString::fromLatin1(PointPositionQuery) + QLatin1Char(' ') + stateCommand(1));
        // Polling goes on on the new line.
        QCOMPARE(spaced(receive(second, 6)), QStringLiteral("FF 21 20 2E D0 03"));
        QVERIFY(st.boxes.shown.isEmpty());
    }
};

QTEST_MAIN(StationSerialTest)
#include "tst_station_serial.moc"
