#pragma once

// ASCII text as protocols and file formats read it: letter case folded for the ASCII
// letters only, every other character compared as it is; hexadecimal digits.

#include <QStringView>

#include <string_view>

namespace kelvarin {

constexpr char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

namespace detail {

constexpr char16_t codeOf(QChar c) {
    return c.unicode();
}
constexpr char16_t codeOf(char c) {
    return static_cast<unsigned char>(c);
}

template <class View> constexpr bool asciiStartsWithNoCase(View text, View prefix) {
    if (text.size() < prefix.size())
        return false;
    for (decltype(prefix.size()) i = 0; i < prefix.size(); ++i) {
        if (asciiLower(codeOf(text[i])) != asciiLower(codeOf(prefix[i])))
            return false;
    }
    return true;
}

} // namespace detail

// Whether `text` begins with `prefix`, ASCII letters compared without regard to case.
constexpr bool asciiStartsWithNoCase(QStringView text, QStringView prefix) {
    return detail::asciiStartsWithNoCase(text, prefix);
}

constexpr bool asciiStartsWithNoCase(std::string_view text, std::string_view prefix) {
    return detail::asciiStartsWithNoCase(text, prefix);
}

// Whether the two texts are the same, ASCII letters compared without regard to case.
constexpr bool asciiEqualsNoCase(QStringView a, QStringView b) {
    return a.size() == b.size() && detail::asciiStartsWithNoCase(a, b);
}
constexpr bool asciiEqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && detail::asciiStartsWithNoCase(a, b);
}

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
constexpr int hexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace kelvarin
