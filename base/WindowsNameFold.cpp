#include "base/WindowsNameFold.h"

#include <windows.h>

namespace {

// One unit against another as the file system matches names: each unit's
// upper-case form from the system's table, compared ordinally. "Ä" and "ä"
// are one letter; "ß" has no one-unit upper case, so "STRASSE" and "straße"
// stay two names.
int CompareUnits(char16_t a, char16_t b) {
    const wchar_t wa = static_cast<wchar_t>(a);
    const wchar_t wb = static_cast<wchar_t>(b);
    const int nResult = ::CompareStringOrdinal(&wa, 1, &wb, 1, TRUE);
    // 0 is a failure: the units then compare as they are, so that the order
    // stays consistent.
    if (nResult == 0) return a < b ? -1 : (a > b ? 1 : 0);
    return nResult - CSTR_EQUAL;
}

}  // namespace

const NameFold& WindowsNameFold() {
    static const std::vector<char16_t> table = BuildFoldTable(CompareUnits);
    static const NameFold fold(&table);
    return fold;
}
