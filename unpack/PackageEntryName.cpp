#include "unpack/PackageEntryName.h"

#include "ledger/InstallNames.h"
#include "ledger/PackageLedger.h"

namespace {

// The updater's own name: an entry of that name at the top is written under
// kUpdaterCopyName, since the running updater cannot be replaced.
constexpr char kUpdaterName[] = "autoupdate.exe";
constexpr char kUpdaterCopyName[] = "autoupdatecpy.exe";

// The names the installation keeps for itself at the top of the client
// folder: its own files and the ledger. A package entry under one would be
// read or deleted as the installation's own.
constexpr const char* kReservedTopNames[] = {kStagingFolderName,  kJournalFileName, kJournalTempFileName,
                                             kLedgerCopyFileName, kLedgerFileName,  kTempPackageFileName,
                                             kFolderLockFileName};
// What runs set aside for support, whatever its date.
constexpr const char* kReservedTopPrefixes[] = {kSetAsideNamePrefix, kKeptNamePrefix};

// An 8.3 alias is at most eight characters before its dot and three after it.
constexpr size_t kShortBaseChars = 8;
constexpr size_t kShortExtensionChars = 3;
// Windows' alias keeps the first six characters of the name before "~N", or,
// once four of those are taken, the first two and four hexadecimal digits of
// a checksum.
constexpr size_t kShortPlainChars = 6;
constexpr size_t kShortHashLeadChars = 2;
constexpr size_t kShortHashDigits = 4;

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

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithIgnoringAsciiCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix.c_str());
}

// The characters Windows builds the aliases of an ASCII long name from: up
// to six of the part before its last dot, and up to three after it, upper
// case, with dots and spaces left out. A name whose only dot leads has no
// extension.
struct ShortNameParts {
    std::string base;
    std::string extension;
};

ShortNameParts ShortNamePartsOf(const std::string& longName) {
    size_t nDot = longName.rfind('.');
    if (nDot == std::string::npos || nDot == 0) nDot = longName.size();
    ShortNameParts parts;
    for (size_t i = 0; i < nDot && parts.base.size() < kShortPlainChars; ++i) {
        if (longName[i] != '.' && longName[i] != ' ') parts.base.push_back(AsciiUpper(longName[i]));
    }
    for (size_t i = nDot + 1; i < longName.size() && parts.extension.size() < kShortExtensionChars; ++i) {
        if (longName[i] != ' ') parts.extension.push_back(AsciiUpper(longName[i]));
    }
    return parts;
}

// True when segment has the form of an alias Windows may give longName:
// "BASE~N.EXT" with BASE the first characters of the long name, or
// "BAhhhh~N.EXT" with hexadecimal digits after the first two, cut so that
// the part before the dot stays within eight characters.
bool CouldBeShortAliasOf(const std::string& segment, const std::string& longName) {
    const ShortNameParts parts = ShortNamePartsOf(longName);
    const size_t nDot = segment.find('.');
    const std::string base = segment.substr(0, nDot);
    const std::string extension = nDot == std::string::npos ? std::string() : segment.substr(nDot + 1);
    if (extension.find('.') != std::string::npos || !EqualsIgnoringAsciiCase(extension, parts.extension.c_str())) {
        return false;
    }
    const size_t nTilde = base.rfind('~');
    if (base.size() > kShortBaseChars || nTilde == std::string::npos) return false;
    const std::string index = base.substr(nTilde + 1);
    if (index.empty() || index[0] == '0') return false;
    for (char c : index) {
        if (!IsDigit(c)) return false;
    }
    // What comes before "~N" fills the eight characters, or is the whole of
    // a shorter long name; it is never empty.
    const std::string lead = base.substr(0, nTilde);
    if (lead.empty()) return false;
    const size_t nRoom = kShortBaseChars - 1 - index.size();
    if (EqualsIgnoringAsciiCase(lead, parts.base.substr(0, nRoom).c_str())) return true;
    const size_t nHashLead = parts.base.size() < kShortHashLeadChars ? parts.base.size() : kShortHashLeadChars;
    const size_t nHashed = nHashLead + kShortHashDigits < nRoom ? nHashLead + kShortHashDigits : nRoom;
    if (lead.size() != nHashed) return false;
    // The checksum's digits follow up to two leading characters of the name;
    // when "~N" leaves less room, either may have been cut.
    for (size_t nLead = 0; nLead <= nHashLead && nLead <= lead.size(); ++nLead) {
        if (lead.size() - nLead > kShortHashDigits) continue;
        if (!StartsWithIgnoringAsciiCase(parts.base, lead.substr(0, nLead))) continue;
        bool bHex = true;
        for (size_t i = nLead; i < lead.size(); ++i) bHex = bHex && IsHexDigit(lead[i]);
        if (bHex) return true;
    }
    return false;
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
    return EqualsIgnoringAsciiCase(entryName, kUpdaterName) ? kUpdaterCopyName : entryName;
}

bool IsNestedArchiveName(const std::string& entryName, bool bFolder) {
    return !bFolder && entryName.find(".zip") != std::string::npos;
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

bool IsReservedEntryName(const std::string& entryName, const NameFold& fold) {
    size_t nStart = 0;
    while (nStart < entryName.size() && IsSeparator(entryName[nStart])) ++nStart;
    size_t nEnd = nStart;
    while (nEnd < entryName.size() && !IsSeparator(entryName[nEnd])) ++nEnd;
    const std::string first = entryName.substr(nStart, nEnd - nStart);
    // Compared as the file system compares names: with the system's fold a
    // letter beyond ASCII that folds to an ASCII one matches it too.
    const std::string key = fold.Key(first);
    for (const char* lpName : kReservedTopNames) {
        // NTFS opens a file by its 8.3 alias too, so "UPDATE~1.NEW" may be
        // the ledger copy itself.
        if (fold.KeyMatches(key, lpName, false) || CouldBeShortAliasOf(first, lpName)) return true;
    }
    for (const char* lpPrefix : kReservedTopPrefixes) {
        if (fold.KeyMatches(key, lpPrefix, true) || CouldBeShortAliasOf(first, lpPrefix)) return true;
    }
    // The updater itself is not refused (it is renamed), but an alias of it
    // could open the running updater's file.
    return CouldBeShortAliasOf(first, kUpdaterName);
}
