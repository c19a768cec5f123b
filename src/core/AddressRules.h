#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstdint>
#include <vector>

namespace kelvarin {

// A list of addresses and prefixes ("127.0.0.1, 192.168.5.0/24, ::1, fd00::/8"), as
// [Network] AllowWrite holds it: entries separated by commas, semicolons or blanks. An IPv4
// client reaching an IPv6 socket ("::ffff:192.168.5.7") matches as its IPv4 address.
class AddressRules {
public:
    explicit AddressRules(QStringView list = {});

    // No entries at all: the list restricts nothing.
    bool empty() const { return rules_.empty() && bad_.isEmpty(); }
    // Entries that are no address or prefix; they match nothing (so a list of only bad
    // entries lets nobody in).
    const QStringList& badEntries() const { return bad_; }
    bool matches(QStringView address) const;

private:
    struct Rule {
        bool v4 = true;
        std::array<std::uint8_t, 16> bytes{};
        int prefix = 0; // bits that must be equal
    };
    std::vector<Rule> rules_;
    QStringList bad_;
};

} // namespace kelvarin
