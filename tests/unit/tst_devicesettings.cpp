/*
 * Turns short lists of settings entries into device settings and checks what comes out: either a
 * filled DeviceSettings or a text saying why the entries were refused. No file is involved; load()
 * hands loadDeviceSettings a lookup over the list, and errorOf() extracts the refusal for failure
 * messages. The first tests read accepted settings field by field, defaults included, while the
 * refused rows look for a telling part of the reason. No state is shared between tests, so they
 * can run in any order.
 */
#include "devices/DeviceSettings.h"

#include <QtTest>

using namespace kelvarin;

namespace {

// "Section/Key=value" lines as a settings file would hold them.
std::variant<DeviceSettings, QString> load(const QStringList& entries) {
    // The lookup holds entries by reference, so it may be used only while load() runs.
    return loadDeviceSettings(
        [&entries](QStringView section, QStringView key) -> std::optional<QString> {
            // The closing '=' makes the key match as a whole: "Lights/Port=" cannot match an entry
            // for a longer key that starts with Port.
            const QString prefix = section.toString() + '/' + key.toString() + '=';
            for (const QString& e : entries) {
                // The first matching entry wins, and letter case counts. The rest of the entry is
                // the value, so "Inputs/Kind=holding" gives "holding", and a further '=' would
                // stay in it.
                if (e.startsWith(prefix))
                    return e.mid(prefix.size());
            }
            // Says the key is absent, which differs from an entry with nothing after '=': that one
            // gives an empty string.
            return std::nullopt;
        });
}

// Empty when the settings loaded. Passed to QVERIFY2, it makes a failed test print the reason for
// the refusal.
QString errorOf(const std::variant<DeviceSettings, QString>& loaded) {
    const auto* error = std::get_if<QString>(&loaded);
    return error ? *error : QString();
}

} // namespace

class DeviceSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Without any of the keys the devices are today's: classic on the one line.
    void absentKeysAreTheClassicDevices() {
        // With no entries the lookup answers "absent" to every key, so what follows is made of
        // defaults alone.
        const auto loaded = load({});
        QVERIFY(std::holds_alternative<DeviceSettings>(loaded));
        const DeviceSettings& s = std::get<DeviceSettings>(loaded);
        QCOMPARE(s.indicator.protocol, IndicatorSettings::Protocol::Classic);
        // Neither a port of its own nor TCP: this is how an indicator on the station's shared line
        // looks.
        QVERIFY(!s.indicator.link.isOwnPort() && !s.indicator.link.isTcp());
        QCOMPARE(s.lights.driver, LightsSettings::Driver::Classic);
        QVERIFY(!s.inputs.present);
    }

    void usableInputs() {
        // With Kind=holding the beams are bits of one register, so 15 is the highest allowed. The
        // entry beam may lie above the exit beam.
        const auto tcp = load({"Inputs/Driver=modbus", "Inputs/Address=10.0.0.9:1502",
                               "Inputs/Kind=holding", "Inputs/Register=12", "Inputs/EntryBeam=15",
                               "Inputs/ExitBeam=3", "Inputs/Invert=1", "Inputs/PollMs=50"});
        QVERIFY2(std::holds_alternative<DeviceSettings>(tcp), qPrintable(errorOf(tcp)));
        const InputsSettings& in = std::get<DeviceSettings>(tcp).inputs;
        QVERIFY(in.present);
        QCOMPARE(in.link.tcpPort, quint16(1502));
        QCOMPARE(in.kind, InputsSettings::Kind::Holding);
        QCOMPARE(in.holdingRegister, 12);
        QCOMPARE(in.entryBeam, 15);
        QCOMPARE(in.exitBeam, 3);
        QVERIFY(in.invert);
        QCOMPARE(in.pollMs, 50);
        // No entry sets the timeout, so this is its default.
        QCOMPARE(in.timeoutMs, 500);

        // Defaults; and one module over TCP may be the relay board as well.
        const auto shared = load({"Inputs/Driver=modbus", "Inputs/Address=h:502",
                                  "Lights/Driver=modbus-coils", "Lights/Address=h:502"});
        // The same host and port serve both devices here. The same serial port for both is
        // refused, as a row further down shows.
        QVERIFY2(std::holds_alternative<DeviceSettings>(shared), qPrintable(errorOf(shared)));
        const InputsSettings& d = std::get<DeviceSettings>(shared).inputs;
        QCOMPARE(d.kind, InputsSettings::Kind::Discrete);
        // The beam defaults are 0 and 1; some refused rows set only ExitBeam and rely on the entry
        // beam being 0.
        QCOMPARE(d.entryBeam, 0);
        QCOMPARE(d.exitBeam, 1);
        QCOMPARE(d.pollMs, 100);
        QVERIFY(!d.invert);
    }

    void usableSettings() {
        const auto loaded = load(
            {"Indicator/Protocol=modbus", "Indicator/Address=10.0.0.5:502", "Indicator/Unit=7",
             "Indicator/Register=40", "Indicator/RegisterKind=input", "Indicator/ValueType=float32",
             "Indicator/WordOrder=little", "Indicator/Decimals=1", "Indicator/StatusRegister=42",
             "Indicator/StableBit=3", "Lights/Driver=modbus-coils", "Lights/Port=/dev/ttyUSB1",
             "Lights/BaudRate=19200", "Lights/Parity=even", "Lights/Coils=15,14,13,12,11,10,9,8"});
        QVERIFY2(std::holds_alternative<DeviceSettings>(loaded), qPrintable(errorOf(loaded)));
        const DeviceSettings& s = std::get<DeviceSettings>(loaded);
        QCOMPARE(s.indicator.link.host, QStringLiteral("10.0.0.5"));
        QCOMPARE(s.indicator.link.tcpPort, quint16(502));
        QCOMPARE(s.indicator.unit, 7);
        QCOMPARE(s.indicator.weightRegister, 40);
        QVERIFY(s.indicator.inputRegisters);
        QCOMPARE(s.indicator.valueType, ModbusValueType::Float32);
        QCOMPARE(s.indicator.wordOrder, ModbusWordOrder::Little);
        QCOMPARE(s.indicator.statusRegister, 42);
        QCOMPARE(s.indicator.statusBits.stable, 3);
        // No overload bit was given. The mark for that is -1 because 0 is a real bit number.
        QCOMPARE(s.indicator.statusBits.overload, -1);
        QCOMPARE(s.lights.link.port->portName, QStringLiteral("/dev/ttyUSB1"));
        QCOMPARE(s.lights.link.port->baudRate, BaudRate::br19200);
        QCOMPARE(s.lights.link.port->parity, Parity::Even);
        // The list runs downwards from 15 to 8. It is accepted as one run, and the order written
        // is kept, so the first coil is 15 and not 8.
        QCOMPARE(s.lights.coils.coils[0], 15);

        // The doubled backslashes are C++ escapes: the setting holds \r, \n and \x05 as typed
        // characters, and loading must turn them into bytes.
        const auto ascii = load({"Indicator/Protocol=ascii", "Indicator/Format=stx",
                                 "Indicator/Poll=SI\\r\\n\\x05", "Indicator/Port=/dev/ttyUSB2"});
        QVERIFY2(std::holds_alternative<DeviceSettings>(ascii), qPrintable(errorOf(ascii)));
        // Five bytes are expected: S, I, carriage return, line feed and 05.
        QCOMPARE(std::get<DeviceSettings>(ascii).indicator.poll, QByteArray("SI\r\n\x05"));
    }

    // Settings that cannot be used, or that contradict each other, are refused with the
    // reason; nothing is guessed.
    void refusedSettings_data() {
        // The reason is a fragment the message must contain, not the whole text. Rows about a
        // later rule give a usable link first, so that a missing link is not what gets them
        // refused.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown protocol") << QStringList{"Indicator/Protocol=serial"}
                                          << "[Indicator] Protocol \"serial\": one of";
        QTest::newRow("ascii without format")
            << QStringList{"Indicator/Protocol=ascii"} << "needs a Format";
        // The group is never closed, so the text is no valid expression, and it is no preset's
        // name either.
        QTest::newRow("ascii with a broken expression")
            << QStringList{"Indicator/Protocol=ascii", "Indicator/Format=(?<value>"}
            << "neither a preset";
        // The setting reads W\q, and \q is not an escape the loader accepts.
        QTest::newRow("bad poll escape")
            << QStringList{"Indicator/Protocol=ascii", "Indicator/Format=plain",
                           "Indicator/Poll=W\\q"}
            << "[Indicator] Poll";
        QTest::newRow("modbus without a link")
            << QStringList{"Indicator/Protocol=modbus"} << "needs a Port or an Address";
        QTest::newRow("port and address")
            << QStringList{"Indicator/Protocol=modbus", "Indicator/Port=/dev/ttyS1",
                           "Indicator/Address=1.2.3.4:502"}
            << "Port and Address are both set";
        QTest::newRow("address without port")
            << QStringList{"Indicator/Protocol=modbus", "Indicator/Address=1.2.3.4"} << "host:port";
        QTest::newRow("register out of range")
            << QStringList{"Indicator/Protocol=modbus", "Indicator/Address=h:502",
                           "Indicator/Register=70000"}
            << "a number from 0 to 65534";
        // Bit 0 is a real choice, so a check that took 0 for "not set" would miss this conflict.
        QTest::newRow("status bits without register")
            << QStringList{"Indicator/Protocol=modbus", "Indicator/Address=h:502",
                           "Indicator/StableBit=0"}
            << "need a StatusRegister";
        // One off from 9600: a rate is not rounded to the nearest known one.
        QTest::newRow("bad rate") << QStringList{"Indicator/Port=/dev/ttyS1",
                                                 "Indicator/BaudRate=9601"}
                                  << "[Indicator] BaudRate";
        // An indicator without a port already uses the [Connection] line, hence the advice to
        // leave the key empty.
        QTest::newRow("indicator on the lights' own line")
            << QStringList{"Connection/Port=/dev/ttyS0", "Indicator/Port=/dev/ttyS0"}
            << "leave it empty";
        QTest::newRow("coils board needs a link")
            << QStringList{"Lights/Driver=modbus-coils"} << "needs a Port or an Address";
        // No indicator entry is given, so the indicator is the classic one and reads the
        // [Connection] port that the board claims here.
        QTest::newRow("coils board on the indicator's line")
            << QStringList{"Connection/Port=/dev/ttyS0", "Lights/Driver=modbus-coils",
                           "Lights/Port=/dev/ttyS0"}
            << "which the indicator reads";
        QTest::newRow("same port twice")
            << QStringList{"Indicator/Protocol=modbus", "Indicator/Port=/dev/ttyS3",
                           "Lights/Driver=modbus-coils", "Lights/Port=/dev/ttyS3"}
            << "the same port";
        // Eight different coils, but 7 and 8 are missing between 6 and 9.
        QTest::newRow("coils with a gap")
            << QStringList{"Lights/Driver=modbus-coils", "Lights/Address=h:502",
                           "Lights/Coils=0,1,2,3,4,5,6,9"}
            << "one run of eight";
        // Eight entries but only seven coils, so counting entries is not enough.
        QTest::newRow("coil twice")
            << QStringList{"Lights/Driver=modbus-coils", "Lights/Address=h:502",
                           "Lights/Coils=0,1,2,3,4,5,6,6"}
            << "one run of eight";
        // In Modbus, unit 0 addresses every device and none replies, so a write to the board could
        // not be confirmed.
        QTest::newRow("broadcast unit for the board")
            << QStringList{"Lights/Driver=modbus-coils", "Lights/Address=h:502", "Lights/Unit=0"}
            << "[Lights] Unit";
        QTest::newRow("classic lights with a port")
            << QStringList{"Lights/Port=/dev/ttyS4"} << "are for Driver=modbus-coils";
        QTest::newRow("inputs of an unknown driver")
            << QStringList{"Inputs/Driver=gpio"} << "[Inputs] Driver \"gpio\": one of modbus";
        QTest::newRow("inputs nowhere")
            << QStringList{"Inputs/Driver=modbus"} << "needs a Port or an Address";
        // An address without a driver is refused rather than ignored, so the beams are not
        // silently left out.
        QTest::newRow("inputs' address without a driver")
            << QStringList{"Inputs/Address=h:502"} << "need Driver=modbus";
        // The entry beam is left at its default, 0, so setting the exit beam to 0 is enough to
        // collide.
        QTest::newRow("one input for both beams")
            << QStringList{"Inputs/Driver=modbus", "Inputs/Address=h:502", "Inputs/ExitBeam=0"}
            << "the same input";
        // A register has 16 bits, numbered 0 to 15, so 16 is the first number out of range.
        QTest::newRow("bit beyond a register")
            << QStringList{"Inputs/Driver=modbus", "Inputs/Address=h:502", "Inputs/Kind=holding",
                           "Inputs/EntryBeam=16"}
            << "[Inputs] EntryBeam \"16\": a number from 0 to 15";
        // From the default entry beam 0 to 5000 is 5001 inputs, while one Modbus read carries at
        // most 2000.
        QTest::newRow("beams too far apart for one read")
            << QStringList{"Inputs/Driver=modbus", "Inputs/Address=h:502", "Inputs/ExitBeam=5000"}
            << "one read must cover both";
        QTest::newRow("unknown kind")
            << QStringList{"Inputs/Driver=modbus", "Inputs/Address=h:502", "Inputs/Kind=analog"}
            << "[Inputs] Kind";
        QTest::newRow("inputs on the relay board's serial port")
            << QStringList{"Inputs/Driver=modbus", "Inputs/Port=/dev/ttyS5",
                           "Lights/Driver=modbus-coils", "Lights/Port=/dev/ttyS5"}
            << "[Inputs] Port and [Lights] Port are the same port";
        QTest::newRow("inputs on the station's line")
            << QStringList{"Connection/Port=/dev/ttyS0", "Inputs/Driver=modbus",
                           "Inputs/Port=/dev/ttyS0"}
            << "[Inputs] Port is [Connection] Port";
    }
    void refusedSettings() {
        QFETCH(QStringList, entries);
        QFETCH(QString, reason);
        const auto loaded = load(entries);
        // Must come before std::get, which throws if the entries were accepted after all.
        QVERIFY(std::holds_alternative<QString>(loaded));
        QVERIFY2(std::get<QString>(loaded).contains(reason), qPrintable(std::get<QString>(loaded)));
    }
};

// Creates a core application object for the tests but needs no display.
QTEST_GUILESS_MAIN(DeviceSettingsTest)
#include "tst_devicesettings.moc"
