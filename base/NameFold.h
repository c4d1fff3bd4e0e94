// Names compared as a file system compares them without regard to case: each
// UTF-16 unit stands for the class of units the system takes for the same
// letter. Plain data; the system's own classes come from WindowsNameFold.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Every UTF-16 unit has an entry in a fold table.
inline constexpr size_t kFoldTableUnits = 0x10000;

class NameFold {
public:
    // ASCII letters alone fold (A-Z as a-z); every other unit stands for itself.
    NameFold() = default;
    // table holds kFoldTableUnits entries, each unit's representative; it
    // must outlive the fold.
    explicit NameFold(const std::vector<char16_t>* pTable) : m_pTable(pTable) {}

    char16_t Unit(char16_t unit) const;

    // The key of a UTF-8 name: equal keys for names the file system takes for
    // one. Both separators count as "/", empty segments and a trailing
    // separator drop out; every UTF-16 unit is folded, and the key holds the
    // folded units in UTF-8 form ("/" only between segments). A byte that is
    // no part of a well-formed sequence counts as U+FFFD, as the conversion
    // to UTF-16 makes it.
    std::string Key(const std::string& utf8Name) const;

    // Whether key (from Key) is the key of the ASCII name lpName, or with
    // bPrefix begins with it; no key of lpName is made.
    bool KeyMatches(const std::string& key, const char* lpName, bool bPrefix) const;

    // Whether two UTF-8 names are one name to the file system.
    bool Same(const std::string& a, const std::string& b) const { return Key(a) == Key(b); }

private:
    const std::vector<char16_t>* m_pTable = nullptr;
};

// The fold table of an ordinal comparison of single units that ignores case
// (negative, zero or positive as the first unit sorts before, with or after
// the second): units that compare equal share the smallest of them as their
// representative. The comparison must order units consistently, as an
// ordinal one does (it compares each unit's upper-case form).
std::vector<char16_t> BuildFoldTable(int (*compare)(char16_t, char16_t));
