/*
 * Checks the way from a scale's bytes to a weight. AsciiFormat::parse turns a preset's name or a
 * site's expression into a format, AsciiFrameSplitter cuts the incoming bytes into frames at the
 * line ends, and decode makes a reading or a fault of each frame. The tables compare texts, which
 * shown writes from either result. Single frames go straight to decode; the stream tests go
 * through decodeStream, which joins splitter and format.
 */
#include "devices/AsciiFormat.h"

#include <QtTest>

using namespace kelvarin;

namespace {

// A reading as the tables write it: "12.34", "-0.5 stable", "0 unstable", "overload",
// "underload", or "rejected: <cause>".
QString shown(const std::variant<WeightReading, FrameFault>& decoded) {
    if (const auto* fault = std::get_if<FrameFault>(&decoded))
        return QStringLiteral("rejected: ") + frameFaultText(*fault);
    const auto& r = std::get<WeightReading>(decoded);
    if (r.range == WeightReading::Range::Overload)
        return QStringLiteral("overload");
    if (r.range == WeightReading::Range::Underload)
        return QStringLiteral("underload");
    // Ten significant digits without trailing zeros: 12.34 stays as it is, -0000.50 shows as
    // "-0.5", and 25450 gets no exponent.
    QString text = QString::number(r.value, 'g', 10);
    // Three cases: stable, unstable, or no word at all when the format does not tell.
    if (r.stable)
        text += *r.stable ? QStringLiteral(" stable") : QStringLiteral(" unstable");
    return text;
}

// A format that does not parse is a mistake in the test's own table, so it ends the program at
// once and callers need no error path.
AsciiFormat format(const QString& text) {
    auto parsed = AsciiFormat::parse(text);
    if (auto* error = std::get_if<QString>(&parsed))
        qFatal("%s", qPrintable(*error));
    return std::get<AsciiFormat>(parsed);
}

// Everything a stream fed in these pieces shows, in order; a dropped cut piece is "cut".
QStringList decodeStream(const AsciiFormat& fmt, const QList<QByteArray>& pieces,
                         bool clean = false) {
    // One splitter for all pieces: it must keep the start of a frame whose end comes with a later
    // piece.
    AsciiFrameSplitter splitter;
    // Without this the splitter assumes that it joined in the middle of a frame and drops what
    // comes before the first line end.
    if (clean)
        splitter.startClean();
    QStringList out;
    for (const QByteArray& piece : pieces) {
        const auto result = splitter.feed(piece);
        // The cuts of a piece are listed ahead of its frames, wherever in the piece they happened.
        for (int i = 0; i < result.dropped; ++i)
            out << QStringLiteral("cut");
        for (const QByteArray& frame : result.frames)
            out << shown(fmt.decode(frame));
    }
    return out;
}

// Start byte, status A, status B, a blank as the third status byte, then weight and tare.
// stx(0x24, 0x30, "001234") gives 0x02, '$', '0', ' ', "001234", "000000".
QByteArray stx(char a, char b, const QByteArray& weight, const QByteArray& tare = "000000") {
    return QByteArray(1, 0x02) + a + b + ' ' + weight + tare;
}

} // namespace

class AsciiFormatTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One frame (without its end) through each preset.
    void framesDecode_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("expected");
        // status-comma
        QTest::newRow("sc stable gross")
            << "status-comma" << QByteArray("ST,GS,+0012.34kg") << "12.34 stable";
        QTest::newRow("sc unstable net negative")
            << "status-comma" << QByteArray("US,NT,-0000.50kg") << "-0.5 unstable";
        // Blanks between the sign and the digits, and before the unit, do not count.
        QTest::newRow("sc spaces in the field")
            << "status-comma" << QByteArray("ST,GS,+  12.34 kg") << "12.34 stable";
        QTest::newRow("sc sign apart")
            << "status-comma" << QByteArray("ST,GS,-   250 kg") << "-250 stable";
        QTest::newRow("sc overload alone") << "status-comma" << QByteArray("OL") << "overload";
        // The state decides alone: the digits behind OL are not taken as a weight.
        QTest::newRow("sc overload with fields")
            << "status-comma" << QByteArray("OL,GS,+9999.99kg") << "overload";
        QTest::newRow("sc underload")
            << "status-comma" << QByteArray("UL,GS,-9999.99kg") << "underload";
        QTest::newRow("sc unknown state")
            << "status-comma" << QByteArray("XX,GS,+0012.34kg") << "rejected: no match";
        QTest::newRow("sc missing field")
            << "status-comma" << QByteArray("ST,+0012.34kg") << "rejected: no match";
        // The frame has the right shape, but its weight field is no number, hence a different
        // cause from "no match".
        QTest::newRow("sc letters in digits")
            << "status-comma" << QByteArray("ST,GS,+00A2.34kg") << "rejected: bad number";
        QTest::newRow("sc cut at the start")
            << "status-comma" << QByteArray(".34kg") << "rejected: no match";
        // reversed
        QTest::newRow("rev digits") << "reversed" << QByteArray("=05452000") << "25450";
        // The text after the equals sign is read backwards: "05.43200" becomes "00234.50", which
        // is 234.5. In the next row the sign comes last and so ends up in front.
        QTest::newRow("rev point") << "reversed" << QByteArray("=05.43200") << "234.5";
        QTest::newRow("rev negative") << "reversed" << QByteArray("=05.4320-") << "-234.5";
        QTest::newRow("rev no equals")
            << "reversed" << QByteArray("05452000") << "rejected: no match";
        QTest::newRow("rev junk") << "reversed" << QByteArray("=05x52000")
                                  << "rejected: bad number";
        // stx: status A 0x22 = decimal code 2 (whole units), 0x24 = code 4 (hundredths)
        QTest::newRow("stx whole") << "stx" << stx(0x22, 0x30, "012340") << "12340 stable";
        QTest::newRow("stx hundredths") << "stx" << stx(0x24, 0x30, "001234") << "12.34 stable";
        // Code 1 means tens, so the digits 1234 stand for 12340, while code 4 made 12.34 of the
        // same digits in the row above.
        QTest::newRow("stx tens") << "stx" << stx(0x21, 0x30, "001234") << "12340 stable";
        // Status B is 0x30 plus flags: 2 here for a negative value. The rows below add 8 for
        // motion, 4 for overload, and 4 with 2 for underload.
        QTest::newRow("stx negative") << "stx" << stx(0x24, 0x32, "000050") << "-0.5 stable";
        QTest::newRow("stx motion") << "stx" << stx(0x22, 0x38, "000100") << "100 unstable";
        QTest::newRow("stx overload") << "stx" << stx(0x22, 0x34, "999999") << "overload";
        QTest::newRow("stx underload") << "stx" << stx(0x22, 0x36, "999999") << "underload";
        QTest::newRow("stx leading blanks") << "stx" << stx(0x22, 0x30, "   340") << "340 stable";
        QTest::newRow("stx without tare") << "stx" << stx(0x22, 0x30, "000340", "") << "340 stable";
        // A checksum sent after the line end arrives glued to the front of the next frame, so a
        // byte ahead of the start byte is skipped.
        QTest::newRow("stx checksum of the last frame before it")
            << "stx" << QByteArray("\x7f") + stx(0x22, 0x30, "000340") << "340 stable";
        // Four digits where the weight needs six: such a frame is refused, not read as 3.
        QTest::newRow("stx short") << "stx" << stx(0x22, 0x30, "0003", "") << "rejected: no match";
        // Starts with the quotation mark, which is 0x22, status A: all is in place except the
        // start byte.
        QTest::newRow("stx no stx")
            << "stx" << QByteArray("\"0 000340000000") << "rejected: no match";
        QTest::newRow("stx junk digits")
            << "stx" << stx(0x22, 0x30, "00x340") << "rejected: bad number";
        // plain
        QTest::newRow("plain padded") << "plain" << QByteArray("   12340 kg") << "12340";
        // Blanks may stand before the sign and between sign and digits.
        QTest::newRow("plain negative") << "plain" << QByteArray("  -  12.5kg") << "-12.5";
        QTest::newRow("plain bare") << "plain" << QByteArray("0") << "0";
        QTest::newRow("plain plus") << "plain" << QByteArray("+000120") << "120";
        // Blanks inside the digits are not skipped, or two numbers would be joined into 1234.
        QTest::newRow("plain two numbers")
            << "plain" << QByteArray("12 34 kg") << "rejected: no match";
        QTest::newRow("plain word") << "plain" << QByteArray("ERR") << "rejected: no match";
        QTest::newRow("plain control bytes")
            << "plain" << QByteArray("\x02 120") << "rejected: no match";
        // a site's own expression
        const QString own =
            QStringLiteral(R"(W(?<sign>[+-])(?<value>[0-9 .]+)(?<unit>kg|t)(?<stable>S)?)");
        // In a site's expression the optional group "stable" tells the state: matched means
        // stable, and left out, as in the next row, unstable.
        QTest::newRow("regex stable") << own << QByteArray("W+ 12.5kgS") << "12.5 stable";
        QTest::newRow("regex unstable negative") << own << QByteArray("W-3t") << "-3 unstable";
        // One extra character in front is enough for a refusal, although the rest would match.
        QTest::newRow("regex must match whole")
            << own << QByteArray("xW+1kg") << "rejected: no match";
        // The group's character set lets "1.2.3" through; it is the conversion to a number that
        // refuses it.
        QTest::newRow("regex bad value")
            << own << QByteArray("W+1.2.3kg") << "rejected: bad number";
        // An expression that has no such group says nothing about stability, so the reading shows
        // its number alone.
        QTest::newRow("regex without stable group")
            << R"((?<value>\d+))" << QByteArray("42") << "42";
    }
    void framesDecode() {
        QFETCH(QString, format);
        QFETCH(QByteArray, frame);
        QFETCH(QString, expected);
        // The leading :: is needed because the local variable format hides the function of that
        // name.
        QCOMPARE(shown(::format(format).decode(frame)), expected);
    }

    // A format text that is no preset and no usable expression is refused with its reason.
    void badFormatsAreRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << ""
                               << "neither a preset";
        QTest::newRow("broken expression") << "(?<value>[0-9"
                                           << "neither a preset";
        QTest::newRow("no value group") << R"((?<weight>\d+))"
                                        << "no group named value";
        // Preset names are matched with their case. "Plain" is then taken as an expression, a
        // valid one, and fails for want of a value group.
        QTest::newRow("preset in other case") << "Plain"
                                              << "no group named value";
    }
    void badFormatsAreRefused() {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        const auto parsed = AsciiFormat::parse(text);
        QVERIFY(std::holds_alternative<QString>(parsed));
        // Looks for a part of the message, so the rest of its wording may change.
        QVERIFY2(std::get<QString>(parsed).contains(reason), qPrintable(std::get<QString>(parsed)));
    }

    // A stream cut into two reads at every place shows the same readings, in order.
    void everySplitGivesTheSameReadings_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("expected");
        // CR LF ends one frame, not two: no empty frame shows between the readings, even when a
        // read ends between the two bytes.
        QTest::newRow("status-comma, CR LF")
            << "status-comma" << QByteArray("ST,GS,+0012.34kg\r\nUS,NT,-0000.50kg\r\nOL\r\n")
            << QStringList{"12.34 stable", "-0.5 unstable", "overload"};
        QTest::newRow("reversed, CR")
            << "reversed" << QByteArray("=05452000\r=00000000\r") << QStringList{"25450", "0"};
        QTest::newRow("stx, CR") << "stx"
                                 << stx(0x22, 0x30, "000340") + "\r" + stx(0x22, 0x38, "000341") +
                                        "\r"
                                 << QStringList{"340 stable", "341 unstable"};
        QTest::newRow("plain, LF")
            << "plain" << QByteArray("   12340 kg\n   12360 kg\n") << QStringList{"12340", "12360"};
    }
    void everySplitGivesTheSameReadings() {
        QFETCH(QString, format);
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, expected);
        const AsciiFormat fmt = ::format(format);
        // The line was quiet before the first frame: the reader starts clean.
        QCOMPARE(decodeStream(fmt, {stream}, true), expected);
        // Runs from 0 to the full size, so the first or the second piece is empty at the two ends
        // of the range.
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            const QStringList seen = decodeStream(fmt, {stream.left(cut), stream.mid(cut)}, true);
            QVERIFY2(seen == expected,
                     qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(seen.join(" | "))));
        }
        // A byte at a time.
        QList<QByteArray> bytes;
        // The hardest split: no read holds more than one byte, so each frame is put together
        // across many feeds.
        for (const char c : stream)
            bytes << QByteArray(1, c);
        QCOMPARE(decodeStream(fmt, bytes, true), expected);
    }

    // Garbage, cut frames and overlong noise are dropped or refused, never read as a weight,
    // and the frames around them still come through.
    void awkwardStreams_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("expected");
        // Nothing tells whether "340 kg" is a whole frame or the end of "12340 kg", so it is
        // dropped and not shown as 340.
        QTest::newRow("joined mid-frame: the tail is dropped")
            << "plain" << QList<QByteArray>{"340 kg\r\n   12360 kg\r\n"}
            << QStringList{"cut", "12360"};
        // The line feed in front ends the unknown start. Nothing stood before it, so no cut is
        // reported and the first frame counts as whole.
        QTest::newRow("two frames in one read")
            << "status-comma" << QList<QByteArray>{"\nST,GS,+1.00kg\r\nST,GS,+2.00kg\r\n"}
            << QStringList{"1 stable", "2 stable"};
        // The noise holds a zero byte, so its length is given. It ends with its own line end and
        // is refused as a frame; its neighbours are not touched.
        QTest::newRow("garbage line between frames")
            << "status-comma"
            << QList<QByteArray>{"\nST,GS,+1.00kg\r\n" + QByteArray("\x13\xfe\0z", 4) +
                                 "\r\nST,GS,+2.00kg\r\n"}
            << QStringList{"1 stable", "rejected: no match", "2 stable"};
        // The noise has no line end of its own and becomes part of the next frame, so that frame
        // is refused and 13 is lost.
        QTest::newRow("garbage glued to a frame refuses it")
            << "plain" << QList<QByteArray>{"\n12\r\n\x7f\x01", "13\r\n14\r\n"}
            << QStringList{"12", "rejected: no match", "14"};
        // The 7 that opens the second piece still belongs to the noise: it is not read as a
        // weight, and the whole run counts as one cut. Reading starts again after the line end.
        QTest::newRow("overlong noise is dropped, then resync")
            << "plain" << QList<QByteArray>{"\n" + QByteArray(300, '7'), "7\r\n15\r\n"}
            << QStringList{"cut", "15"};
        // Empty lines give neither a frame nor a cut, whichever mix of CR and LF makes them.
        // "0100" read backwards is 0010, shown as 10.
        QTest::newRow("empty lines between frames")
            << "reversed" << QList<QByteArray>{"\r\n\r\n=0100\r\n\n\n\r=0200\r\n"}
            << QStringList{"10", "20"};
    }
    void awkwardStreams() {
        QFETCH(QString, format);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QStringList, expected);
        // Not started clean, unlike the split test: this is why some rows begin with a line feed
        // and the first one with a cut.
        QCOMPARE(decodeStream(::format(format), pieces), expected);
    }
};

QTEST_GUILESS_MAIN(AsciiFormatTest)
#include "tst_asciiformat.moc"
