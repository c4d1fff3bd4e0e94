// What every entry name judged safe must satisfy, whoever made the name: the
// name a file is written under never leaves the target folder and names no
// drive, stream or device path. Stops the fuzzer at the first breach.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/PackageEntryName.h"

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

}  // namespace fuzzcheck
