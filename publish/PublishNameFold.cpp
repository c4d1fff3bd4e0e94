#include "publish/PublishNameFold.h"

#ifdef _WIN32
#include "base/WindowsNameFold.h"

const NameFold& PublishNameFold() { return WindowsNameFold(); }
#else
#include <clocale>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// A unit's upper case form as the system's table has it: only a mapping
// that its lower case maps back, so that "\u0131" (dotless i), "\u017F"
// (long s), the title-case digraphs, final sigma and the Greek symbol forms
// keep to themselves. Surrogates and units without a one-unit upper case
// stand for themselves too.
char16_t UpperUnit(char16_t unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
    const wint_t upper = std::towupper(static_cast<wint_t>(unit));
    if (upper > 0xFFFF || upper == unit) return unit;
    return std::towlower(upper) == static_cast<wint_t>(unit) ? static_cast<char16_t>(upper) : unit;
}

int CompareUnits(char16_t a, char16_t b) {
    const char16_t ua = UpperUnit(a);
    const char16_t ub = UpperUnit(b);
    return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

std::vector<char16_t> BuildTable() {
    // The C library's case tables are the locale's; a UTF-8 one holds all
    // of Unicode. The program's own locale is put back after.
    const char* lpOld = std::setlocale(LC_CTYPE, nullptr);
    const std::string old = lpOld ? lpOld : "C";
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
    std::vector<char16_t> table = BuildFoldTable(CompareUnits);
    std::setlocale(LC_CTYPE, old.c_str());
    return table;
}

}  // namespace

const NameFold& PublishNameFold() {
    static const std::vector<char16_t> table = BuildTable();
    static const NameFold fold(&table);
    return fold;
}
#endif
