// The station's debug tools on a real line, without a window: the device type query and the
// bytes of a typed text.

#include "support/Hex.h"
#include "support/StationOnLine.h"

#include <QCoreApplication>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::hex;
using kelvarin::test::spaced;
using kelvarin::test::StationOnLine;

class StationDebugToolsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Kelvarin")); }

    void testPacket() {
        StationOnLine st;
        QVERIFY(st.connectPort());
        // Drops what connecting has logged and sent, so that the checks below see the packet
        // alone.
        st.clearLogAndLine();

        st.station->sendTestPacket();

        // The log line ends each byte with a space, the last one too, while spaced() puts none at
        // the end. The 6 counts the bytes.
        QCOMPARE(st.log(), (QStringList{"FF 21 20 49 B7 03 ", "Отправлено: 6"}));
        QCOMPARE(spaced(st.line.readAvailable()), QStringLiteral("FF 21 20 49 B7 03"));
        QVERIFY(st.view.messages.isEmpty());
    }

    void send_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("AB") << "AB" << hex("41 42");
        // The letter is U+0416, so its low 8 bits are 16.
        QTest::newRow("Cyrillic letter: low 8 bits") << "Ж" << hex("16");
        // fromLatin1 maps each byte to the character of the same number; read as UTF-8, a lone FF
        // would be invalid.
        QTest::newRow("no framing, nothing added")
            << QString::fromLatin1("\x7f\xff") << hex("7F FF");
        // Even an empty text is logged, with a count of 0, and puts nothing on the line.
        QTest::newRow("empty") << "" << QByteArray();
    }

    // The text goes out as typed, one byte per character.
    void send() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        StationOnLine st;
        QVERIFY(st.connectPort());
        st.clearLogAndLine();

        st.station->sendText(text);

        QCOMPARE(st.log(), QStringList{QStringLiteral("Вручную отправлено: ") +
                                       QString::number(bytes.size())});
        QCOMPARE(spaced(st.line.readAvailable()), spaced(bytes));
    }

    // connectPort is left out on purpose. Both calls must return quietly, with no log line or
    // message.
    void testPacketAndSendDoNothingOnAClosedPort() {
        StationOnLine st;
        st.clearLogAndLine();

        st.station->sendTestPacket();
        st.station->sendText(QStringLiteral("AB"));

        QVERIFY(st.log().isEmpty());
        QVERIFY(st.view.messages.isEmpty());
        QCOMPARE(st.line.readExactly(1, 50), QByteArray());
    }
};

// Needs only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(StationDebugToolsTest)
#include "tst_station_debugtools.moc"
