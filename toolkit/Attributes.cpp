/*
 * Turns attribute text into numbers, sizes, rectangles, colours, flags and image file names. Sizes
 * and rectangles share one comma splitter, which hands each part to ParseInt and so accepts spaces
 * around the numbers. Malformed numbers, lists and colours give an empty optional, while the flag
 * and image parsers fall back to false or an empty string. The functions share no state.
 */
#include "toolkit/Attributes.h"

#include <cctype>
#include <climits>
#include <vector>

namespace toolkit {
namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Splits at commas and parses every part; nothing if any part is not a number.
std::optional<std::vector<int>> ParseIntList(std::string_view value) {
    std::vector<int> numbers;
    for (;;) {
        size_t comma = value.find(',');
        // For the last part comma is npos, and substr then takes all that is left. An empty part,
        // as in "1,,2" or after a trailing comma, fails in ParseInt and rejects the whole list.
        std::optional<int> n = ParseInt(value.substr(0, comma));
        if (!n) return std::nullopt;
        numbers.push_back(*n);
        if (comma == std::string_view::npos) return numbers;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<int> ParseInt(std::string_view value) {
    value = Trim(value);
    bool negative = false;
    if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.empty()) return std::nullopt;
    long long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
        // Checked after every digit, so n cannot overflow however long the text is. The limit
        // applies before the sign, so -2147483647 is the lowest value accepted.
        if (n > INT_MAX) return std::nullopt;
    }
    return static_cast<int>(negative ? -n : n);
}

std::optional<SIZE> ParseSize(std::string_view value) {
    auto numbers = ParseIntList(value);
    if (!numbers || numbers->size() != 2) return std::nullopt;
    return SIZE{(*numbers)[0], (*numbers)[1]};
}

std::optional<RECT> ParseRect(std::string_view value) {
    auto numbers = ParseIntList(value);
    if (!numbers || numbers->size() != 4) return std::nullopt;
    return RECT{(*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]};
}

std::optional<uint32_t> ParseColor(std::string_view value) {
    value = Trim(value);
    if (value.empty() || value.front() != '#') return std::nullopt;
    value.remove_prefix(1);
    if (value.size() != 8 && value.size() != 6) return std::nullopt;
    uint32_t color = 0;
    for (char c : value) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        color = (color << 4) | static_cast<uint32_t>(digit);
    }
    // Six digits carry no alpha and are made opaque: "#FF8000" becomes 0xFFFF8000. Eight digits
    // keep their first two as the top byte.
    if (value.size() == 6) color |= 0xFF000000u;
    return color;
}

bool ParseBool(std::string_view value) {
    value = Trim(value);
    if (value.size() != 4) return false;
    const char* expected = "true";
    for (size_t i = 0; i < 4; ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != expected[i]) return false;
    }
    return true;
}

std::string ParseImageFile(std::string_view value) {
    value = Trim(value);
    size_t key = value.find("file=");
    // Without "file=" the trimmed text itself is the name. With it the name must be in single
    // quotes: "file='a.png' x='1'" gives a.png.
    if (key == std::string_view::npos) return std::string(value);
    value.remove_prefix(key + 5);
    if (value.empty() || value.front() != '\'') return std::string();
    value.remove_prefix(1);
    size_t end = value.find('\'');
    if (end == std::string_view::npos) return std::string();
    return std::string(value.substr(0, end));
}

}  // namespace toolkit
