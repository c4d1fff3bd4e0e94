#include "base/NameFold.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// What a conversion to UTF-16 makes of a byte that is no part of a
// well-formed sequence.
constexpr uint32_t kReplacement = 0xFFFD;

// Reads one code point at pos (advancing it); an ill-formed sequence gives
// the replacement character for its first byte.
uint32_t NextCodePoint(const std::string& text, size_t& pos) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    size_t nLength = 0;
    uint32_t value = 0;
    uint32_t nMin = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        nLength = 2, value = lead & 0x1F, nMin = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        nLength = 3, value = lead & 0x0F, nMin = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        nLength = 4, value = lead & 0x07, nMin = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    if (pos + nLength > text.size()) {
        ++pos;
        return kReplacement;
    }
    for (size_t i = 1; i < nLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[pos + i]);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        value = (value << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates written as UTF-8 and values past Unicode
    // are no characters.
    if (value < nMin || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += nLength;
    return value;
}

// Each folded unit in UTF-8 form (a surrogate by itself in three bytes), so
// that "/" stays the separator and an ASCII name keeps its text.
void AppendUnit(std::string& key, char16_t unit) {
    if (unit < 0x80) {
        key.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
        key.push_back(static_cast<char>(0xC0 | (unit >> 6)));
        key.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
        key.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        key.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        key.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
}

}  // namespace

char16_t NameFold::Unit(char16_t unit) const {
    if (m_pTable) return (*m_pTable)[unit];
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

std::string NameFold::Key(const std::string& utf8Name) const {
    std::string key;
    key.reserve(utf8Name.size());
    bool bNewSegment = true;
    size_t pos = 0;
    while (pos < utf8Name.size()) {
        if (IsSeparator(utf8Name[pos])) {
            bNewSegment = true;
            ++pos;
            continue;
        }
        if (bNewSegment && !key.empty()) key.push_back('/');
        bNewSegment = false;
        const uint32_t value = NextCodePoint(utf8Name, pos);
        if (value >= 0x10000) {
            // A surrogate pair: the system folds each unit by itself.
            const uint32_t v = value - 0x10000;
            AppendUnit(key, Unit(static_cast<char16_t>(0xD800 + (v >> 10))));
            AppendUnit(key, Unit(static_cast<char16_t>(0xDC00 + (v & 0x3FF))));
        } else {
            AppendUnit(key, Unit(static_cast<char16_t>(value)));
        }
    }
    return key;
}

bool NameFold::KeyMatches(const std::string& key, const char* lpName, bool bPrefix) const {
    std::string unit;
    size_t pos = 0;
    for (const char* p = lpName; *p != '\0'; ++p) {
        unit.clear();
        if (IsSeparator(*p)) {
            unit.push_back('/');
        } else {
            AppendUnit(unit, Unit(static_cast<unsigned char>(*p)));
        }
        if (key.compare(pos, unit.size(), unit) != 0) return false;
        pos += unit.size();
    }
    return bPrefix || pos == key.size();
}

std::vector<char16_t> BuildFoldTable(int (*compare)(char16_t, char16_t)) {
    std::vector<char16_t> units(kFoldTableUnits);
    std::iota(units.begin(), units.end(), char16_t(0));
    // Equal units end up next to one another, the smallest first.
    std::stable_sort(units.begin(), units.end(),
                     [compare](char16_t a, char16_t b) { return compare(a, b) < 0; });
    std::vector<char16_t> table(kFoldTableUnits);
    size_t nStart = 0;
    for (size_t i = 1; i <= units.size(); ++i) {
        if (i < units.size() && compare(units[nStart], units[i]) == 0) continue;
        const char16_t smallest = *std::min_element(units.begin() + nStart, units.begin() + i);
        for (size_t j = nStart; j < i; ++j) table[units[j]] = smallest;
        nStart = i;
    }
    return table;
}
