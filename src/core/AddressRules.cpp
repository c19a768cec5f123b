/*
 * Parses a list of addresses and prefixes into rules and tests client addresses against them.
 * Rules and clients pass through the same addressOf() and bytesOf(), so both have one form before
 * samePrefix() compares them. Entries that cannot be read are set aside in bad_ and take no part
 * in matching.
 */
#include "core/AddressRules.h"

#include <boost/asio/ip/address.hpp>

#include <QRegularExpression>
#include <optional>

namespace kelvarin {

namespace {

namespace ip = boost::asio::ip;

// The address with an IPv4-mapped IPv6 address turned into its IPv4 address.
std::optional<ip::address> addressOf(QStringView text) {
    boost::system::error_code ec;
    ip::address address = ip::make_address(text.toString().toStdString(), ec);
    if (ec)
        return std::nullopt;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

std::array<std::uint8_t, 16> bytesOf(const ip::address& address) {
    std::array<std::uint8_t, 16> bytes{};
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
        const auto v6 = address.to_v6().to_bytes();
        std::copy(v6.begin(), v6.end(), bytes.begin());
    }
    return bytes;
}

bool samePrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                int bits) {
    // For /20 two whole bytes are compared, then the third under 0xF0. With 0 bits nothing is
    // compared and the result is true; up to 128 bits, i stays within the 16 bytes.
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xFF : std::uint8_t(0xFF << (8 - bits));
        if ((a[std::size_t(i)] & mask) != (b[std::size_t(i)] & mask))
            return false;
    }
    return true;
}

} // namespace

AddressRules::AddressRules(QStringView list) {
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    for (const QString& entry : list.toString().split(separators, Qt::SkipEmptyParts)) {
        const qsizetype slash = entry.indexOf(u'/');
        const std::optional<ip::address> address =
            addressOf(slash < 0 ? QStringView(entry) : QStringView(entry).left(slash));
        if (!address) {
            bad_ << entry;
            continue;
        }
        Rule rule;
        rule.v4 = address->is_v4();
        rule.bytes = bytesOf(*address);
        const int width = rule.v4 ? 32 : 128;
        rule.prefix = width;
        if (slash >= 0) {
            bool ok = false;
            const QStringView bits = QStringView(entry).mid(slash + 1);
            const int prefix = bits.toInt(&ok);
            // toInt() alone would take a sign, as in "/+24".
            if (!ok || bits.isEmpty() || !bits.front().isDigit() || prefix < 0 || prefix > width) {
                bad_ << entry;
                continue;
            }
            rule.prefix = prefix;
        }
        rules_.push_back(rule);
    }
}

// An empty list gives false here although it restricts nothing, so a caller has to ask empty()
// first.
bool AddressRules::matches(QStringView text) const {
    const std::optional<ip::address> address = addressOf(text);
    if (!address)
        return false;
    const bool v4 = address->is_v4();
    const auto bytes = bytesOf(*address);
    for (const Rule& rule : rules_) {
        if (rule.v4 == v4 && samePrefix(rule.bytes, bytes, rule.prefix))
            return true;
    }
    return false;
}

} // namespace kelvarin
