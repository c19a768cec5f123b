/*
 * Turns an indicator's byte stream into weight readings in two steps: the splitter cuts frames at
 * CR or LF, and the format chosen by parse() decodes one frame into a reading or a fault. The
 * splitter carries unfinished bytes and its state from one feed() to the next, so a frame may
 * arrive in pieces. Decoding keeps no state between frames.
 */
#include "devices/AsciiFormat.h"

#include <QStringList>

namespace kelvarin {

// ---- Frames --------------------------------------------------------------------------------

AsciiFrameSplitter::Result AsciiFrameSplitter::feed(const QByteArray& bytes) {
    Result result;
    for (const char c : bytes) {
        if (c != '\r' && c != '\n') {
            if (state_ == State::Skipping)
                continue;
            pending_.append(c);
            // Byte 257 without an end drops the frame. It is counted here once: while skipping,
            // pending_ stays empty, so the end that follows adds nothing to the count.
            if (pending_.size() > MaxFrameBytes) {
                pending_.clear();
                state_ = State::Skipping; // the rest of it is garbage too, up to the next end
                ++result.dropped;
            }
            continue;
        }
        // Nothing is pending at the LF of a CR LF, at a blank line or at the end of a skipped
        // frame.
        if (!pending_.isEmpty()) {
            if (state_ == State::Synced)
                result.frames.append(pending_);
            else
                ++result.dropped;
        }
        // Any end of frame synchronises, even an empty one, because the next byte then starts a
        // frame.
        state_ = State::Synced;
        pending_.clear();
    }
    return result;
}

void AsciiFrameSplitter::startClean() {
    // Bytes already pending may be the tail of a cut frame, so the state then stays as it is.
    if (pending_.isEmpty())
        state_ = State::Synced;
}

void AsciiFrameSplitter::reset() {
    pending_.clear();
    state_ = State::Cut;
}

// ---- Decoding ------------------------------------------------------------------------------

namespace {

constexpr char Stx = 0x02;

// "+0012.34kg", "  -0.50 kg", "12340": an optional sign, the digits, an optional unit.
std::optional<double> numberField(const QString& text) {
    // The decimal separator is a point, so "12,5" does not match. The sign is captured apart from
    // the digits because spaces may stand between them, as in "- 0.50".
    static const QRegularExpression number(
        QStringLiteral(R"(^\s*([+-]?)\s*(\d+(?:\.\d*)?|\.\d+)\s*([A-Za-z]{0,3})\s*$)"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = m.captured(2).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return m.captured(1) == u"-" ? -value : value;
}

WeightReading normal(double value, std::optional<bool> stable = std::nullopt) {
    WeightReading r;
    r.value = value;
    r.stable = stable;
    return r;
}

// Sets no value: the digits of an out-of-range frame are not passed on.
WeightReading outOfRange(WeightReading::Range range) {
    WeightReading r;
    r.range = range;
    return r;
}

// "ST,GS,+0012.34kg", "US,NT,-0000.50kg", "OL", "OL,GS,+9999.99kg", "UL,...".
std::variant<WeightReading, FrameFault> decodeStatusComma(const QString& text) {
    const QStringList fields = text.split(',');
    const QString state = fields.first().trimmed();
    // Tested before the number of fields, so that a bare "OL" or "UL" counts as well as the
    // three-field form.
    if (state == u"OL")
        return outOfRange(WeightReading::Range::Overload);
    if (state == u"UL")
        return outOfRange(WeightReading::Range::Underload);
    if ((state != u"ST" && state != u"US") || fields.size() != 3)
        return FrameFault::NoMatch;
    const auto value = numberField(fields[2]);
    if (!value)
        return FrameFault::BadNumber;
    return normal(*value, state == u"ST");
}

// "=05452000": the digits after '=' are the weight written backwards ("00025450").
std::variant<WeightReading, FrameFault> decodeReversed(const QString& text) {
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith('=') || trimmed.size() < 2)
        return FrameFault::NoMatch;
    QString forwards;
    // Stops at 1 to leave out the '='. "=05452000" becomes "00025450" and reads as 25450; a minus
    // sent last comes to the front, so "=5.21-" gives -12.5.
    for (qsizetype i = trimmed.size() - 1; i >= 1; --i)
        forwards.append(trimmed[i]);
    const auto value = numberField(forwards);
    if (!value)
        return FrameFault::BadNumber;
    return normal(*value);
}

// STX, status bytes A, B, C, six weight digits, six tare digits (optional here). A's bits
// 0-2 place the decimal point (0: x100, 1: x10, 2: x1, 3: 0.1 ... 7: 0.00001); B's bit 1 is
// a negative weight, bit 2 out of range (underload when negative), bit 3 motion. Bytes
// before the last STX are the tail of something else.
std::variant<WeightReading, FrameFault> decodeStx(const QByteArray& frame) {
    const qsizetype start = frame.lastIndexOf(Stx);
    if (start < 0)
        return FrameFault::NoMatch;
    const QByteArray body = frame.mid(start + 1);
    // Three status bytes and six weight digits make 9; six tare digits more make 15. The third
    // status byte and the tare are not read.
    if (body.size() != 9 && body.size() != 15)
        return FrameFault::NoMatch;
    const auto a = std::uint8_t(body[0]);
    const auto b = std::uint8_t(body[1]);
    // Padding around the digits is accepted; a space between them fails the check below.
    const QByteArray digits = body.mid(3, 6).trimmed();
    if (digits.isEmpty())
        return FrameFault::BadNumber;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return FrameFault::BadNumber;
    }
    const bool negative = b & 0x02;
    if (b & 0x04)
        return outOfRange(negative ? WeightReading::Range::Underload
                                   : WeightReading::Range::Overload);
    static constexpr double Scale[8] = {100, 10, 1, 0.1, 0.01, 0.001, 0.0001, 0.00001};
    // With A's low bits at 4, the digits "012345" give 12345 * 0.01 = 123.45. The mask keeps the
    // index within the eight scales.
    const double value = digits.toLongLong() * Scale[a & 0x07];
    return normal(negative ? -value : value, (b & 0x08) == 0);
}

// "   12340 kg", "-12.5".
std::variant<WeightReading, FrameFault> decodePlain(const QString& text) {
    const auto value = numberField(text);
    // There is no marker that tells a plain frame from other text, so a failed number is reported
    // as no match, unlike in the other presets.
    if (!value)
        return FrameFault::NoMatch;
    return normal(*value);
}

std::variant<WeightReading, FrameFault> decodeExpression(const QRegularExpression& expression,
                                                         const QString& text) {
    const QRegularExpressionMatch m = expression.match(text);
    if (!m.hasMatch())
        return FrameFault::NoMatch;
    QString digits = m.captured(u"value");
    // Lets a value group capture padding or grouping spaces: "1 234" reads as 1234.
    digits.remove(' ');
    bool ok = false;
    double value = digits.toDouble(&ok);
    if (!ok || digits.isEmpty())
        return FrameFault::BadNumber;
    const QStringList groups = expression.namedCaptureGroups();
    // The value group may carry a sign of its own; a "-" in the sign group negates whatever was
    // read there.
    if (groups.contains(QStringLiteral("sign")) && m.captured(u"sign").trimmed() == u"-")
        value = -value;
    std::optional<bool> stable;
    // An expression without this group leaves stability unknown; with the group, an empty capture
    // means not stable.
    if (groups.contains(QStringLiteral("stable")))
        stable = !m.captured(u"stable").isEmpty();
    return normal(value, stable);
}

} // namespace

QStringList AsciiFormat::presetNames() {
    return {QStringLiteral("status-comma"), QStringLiteral("reversed"), QStringLiteral("stx"),
            QStringLiteral("plain")};
}

std::variant<AsciiFormat, QString> AsciiFormat::parse(const QString& text) {
    // Paired by position with presetNames(), so both lists need the same order and length.
    static const Kind presets[] = {Kind::StatusComma, Kind::Reversed, Kind::Stx, Kind::Plain};
    const QStringList names = presetNames();
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (text == names[i])
            return AsciiFormat(presets[i], text);
    }
    // Anchored so that the expression has to match the whole frame, not just a part of it.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(text));
    // Blank text is tested separately because it can compile as a valid expression.
    if (text.trimmed().isEmpty() || !expression.isValid())
        return QStringLiteral("[Indicator] Format \"%1\" is neither a preset (%2) nor a "
                              "regular expression%3")
            .arg(text, names.join(", "),
                 expression.isValid() ? QString() : ": " + expression.errorString());
    // decodeExpression() takes the weight from this group, so its absence is refused here rather
    // than at each frame.
    if (!expression.namedCaptureGroups().contains(QStringLiteral("value")))
        return QStringLiteral("[Indicator] Format \"%1\" has no group named value").arg(text);
    AsciiFormat format(Kind::Expression, QStringLiteral("regex"));
    format.expression_ = expression;
    return format;
}

std::variant<WeightReading, FrameFault> AsciiFormat::decode(const QByteArray& frame) const {
    // Latin-1 maps each byte to one character, so no byte value can fail to convert. The STX
    // decoder gets the raw frame because it tests status bits.
    const QString text = QString::fromLatin1(frame);
    switch (kind_) {
    case Kind::StatusComma:
        return decodeStatusComma(text);
    case Kind::Reversed:
        return decodeReversed(text);
    case Kind::Stx:
        return decodeStx(frame);
    case Kind::Plain:
        return decodePlain(text);
    case Kind::Expression:
        break;
    }
    return decodeExpression(expression_, text);
}

} // namespace kelvarin
