// What every entry name judged safe must satisfy, whoever made the name: the
// name a file is written under never leaves the target folder and names no
// drive, stream or device path. Stops the fuzzer at the first breach.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "unpack/PackageEntryName.h"

namespace fuzzcheck {

[[noreturn]] inline void Fail(const char* lpWhat, const std::string& name) {
    std::fprintf(stderr, "entry name rule broken: %s: \"", lpWhat);
    for (unsigned char c : name) std::fprintf(stderr, (c < 0x20 || c >= 0x7f) ? "\\x%02x" : "%c", c);
    std::fprintf(stderr, "\"\n");
    std::abort();
}

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A path that would be written under the target folder: no ".." or "."
// segment, no colon (drive or stream), no leading separator, no control
// character, at least one segment.
inline void CheckStaysBelowTarget(const std::string& path) {
    if (path.empty()) Fail("empty path", path);
    if (IsSeparator(path[0])) Fail("leading separator", path);
    bool bAnySegment = false;
    size_t nStart = 0;
    while (nStart <= path.size()) {
        size_t nEnd = nStart;
        while (nEnd < path.size() && !IsSeparator(path[nEnd])) ++nEnd;
        const std::string segment = path.substr(nStart, nEnd - nStart);
        if (segment == ".." || segment == ".") Fail("dot segment", path);
        if (!segment.empty()) bAnySegment = true;
        nStart = nEnd + 1;
    }
    if (!bAnySegment) Fail("no segment", path);
    for (unsigned char c : path) {
        if (c == ':') Fail("colon", path);
        if (c < 0x20) Fail("control character", path);
    }
}

// The rules for one stored name; true when it would be written.
inline bool CheckEntryName(const std::string& name) {
    const bool bSafe = IsSafeEntryName(name);
    const std::string target = PackageEntryTargetName(name);
    const bool bTargetSafe = IsSafeEntryName(target);
    if (bSafe) CheckStaysBelowTarget(name);
    if (bTargetSafe) CheckStaysBelowTarget(target);
    // Renaming the updater never turns an unsafe name into a safe one or back.
    if (bSafe != bTargetSafe) Fail("the target name is judged differently", name);
    // Only "autoupdate.exe" itself is renamed; every other name stays.
    if (target != name && target != "autoupdatecpy.exe") Fail("renamed to something else", name);
    return bTargetSafe;
}

inline std::string AsciiCased(const std::string& name, bool bUpper) {
    std::string out = name;
    for (char& c : out) {
        if (bUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!bUpper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The first segment of a name, leading separators skipped.
inline std::string FirstSegment(const std::string& name) {
    size_t nStart = 0;
    while (nStart < name.size() && IsSeparator(name[nStart])) ++nStart;
    size_t nEnd = nStart;
    while (nEnd < name.size() && !IsSeparator(name[nEnd])) ++nEnd;
    return name.substr(nStart, nEnd - nStart);
}

// The reserved-name rule: blind to ASCII letter case, decided by the first
// segment alone; the updater's own name is renamed, never refused; the
// installation's names, the ledger and the first alias Windows would give
// each are always refused; anything else refused looks like an 8.3 alias.
inline void CheckReservedName(const std::string& name) {
    const bool bReserved = IsReservedEntryName(name);
    if (IsReservedEntryName(AsciiCased(name, true)) != bReserved ||
        IsReservedEntryName(AsciiCased(name, false)) != bReserved) {
        Fail("letter case changes whether a name is reserved", name);
    }
    const std::string first = FirstSegment(name);
    if (IsReservedEntryName(first) != bReserved) Fail("more than the first segment decides", name);
    const std::string upper = AsciiCased(first, true);
    if (upper == "AUTOUPDATE.EXE" && bReserved) Fail("the updater's own name refused", name);
    static const char* const kLongNames[] = {"~AUTOUPDATE.STAGING", "~AUTOUPDATE.JOURNAL", "~AUTOUPDATE.JOURNAL.TMP",
                                             "UPDATE.INI.NEW",      "UPDATE.INI",          "TEMP.ZIP",
                                             "~AUTOUPDATE.LOCK"};
    static const char* const kFirstAliases[] = {"~AUTOU~1.STA", "~AUTOU~1.JOU", "~AUTOU~1.TMP", "UPDATE~1.NEW",
                                                "UPDATE~1.INI", "TEMP~1.ZIP",   "AUTOUP~1.EXE", "~AUTOU~1.LOC"};
    // What runs set aside, whatever its date.
    static const char* const kPrefixes[] = {"~AUTOUPDATE.DAMAGED-", "~AUTOUPDATE.SET-ASIDE-"};
    bool bListed = false;
    for (const char* lpName : kLongNames) bListed = bListed || upper == lpName;
    for (const char* lpPrefix : kPrefixes) bListed = bListed || upper.rfind(lpPrefix, 0) == 0;
    bool bAlias = false;
    for (const char* lpName : kFirstAliases) bAlias = bAlias || upper == lpName;
    if ((bListed || bAlias) && !bReserved) Fail("a reserved name or its first alias let through", name);
    if (bReserved && !bListed) {
        const size_t nDot = first.find('.');
        const size_t nTilde = first.find('~', 1);
        if (first.size() > 12 || nTilde == std::string::npos || (nDot != std::string::npos && nDot > 8) ||
            (nDot == std::string::npos && first.size() > 8)) {
            Fail("a name refused that is no 8.3 alias", name);
        }
    }
}

}  // namespace fuzzcheck
