#include "install/PackageEntryName.h"

#include "install/InstallNames.h"
#include "service/PackageLedger.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringAsciiCase(const std::string& a, const char* lpB) {
    size_t i = 0;
    for (; i < a.size() && lpB[i] != '\0'; ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(lpB[i])) return false;
    }
    return i == a.size() && lpB[i] == '\0';
}

// Windows opens these names as devices in every folder, also with an
// extension ("aux.txt") or spaces before it.
bool IsDeviceName(const std::string& segment) {
    std::string stem = segment.substr(0, segment.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* lpName : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (EqualsIgnoringAsciiCase(stem, lpName)) return true;
    }
    if (stem.size() < 4) return false;
    const std::string prefix = stem.substr(0, 3);
    if (!EqualsIgnoringAsciiCase(prefix, "COM") && !EqualsIgnoringAsciiCase(prefix, "LPT")) return false;
    const std::string digit = stem.substr(3);
    // A digit, or the superscripts one to three in UTF-8.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') ||
           digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool IsSafeSegment(const std::string& segment) {
    for (unsigned char c : segment) {
        // Colons name drives and alternate data streams; the rest are not
        // valid in Windows file names at all.
        if (c < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
            return false;
        }
    }
    // Win32 drops a trailing dot or space, so "x." would be written as "x";
    // this also refuses "." and "..".
    if (segment.back() == '.' || segment.back() == ' ') return false;
    return !IsDeviceName(segment);
}

}  // namespace

std::string PackageEntryTargetName(const std::string& entryName) {
    return EqualsIgnoringAsciiCase(entryName, "autoupdate.exe") ? "autoupdatecpy.exe" : entryName;
}

bool IsSafeEntryName(const std::string& entryName) {
    if (entryName.empty() || IsSeparator(entryName[0])) return false;
    bool bAnySegment = false;
    size_t nStart = 0;
    while (nStart < entryName.size()) {
        size_t nEnd = nStart;
        while (nEnd < entryName.size() && !IsSeparator(entryName[nEnd])) ++nEnd;
        if (nEnd > nStart) {
            if (!IsSafeSegment(entryName.substr(nStart, nEnd - nStart))) return false;
            bAnySegment = true;
        }
        nStart = nEnd + 1;
    }
    return bAnySegment;
}

bool IsReservedEntryName(const std::string& entryName) {
    size_t nStart = 0;
    while (nStart < entryName.size() && IsSeparator(entryName[nStart])) ++nStart;
    size_t nEnd = nStart;
    while (nEnd < entryName.size() && !IsSeparator(entryName[nEnd])) ++nEnd;
    const std::string first = entryName.substr(nStart, nEnd - nStart);
    for (const char* lpName : {kStagingFolderName, kJournalFileName, kJournalTempFileName, kLedgerCopyFileName}) {
        if (EqualsIgnoringAsciiCase(first, lpName)) return true;
    }
    return false;
}
