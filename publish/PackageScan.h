// What the updater makes of a package's contents, decided over its bytes with
// the updater's own rules: the walk of its installation's first pass (the
// directory counted against the caps before libzip reads it, nested archives
// by ".zip" in their names, each name's safety and reservation, names the
// file system folds to one, files where folders are needed, every entry read
// against its CRC). What depends on the user's machine (free space, what the
// client folder holds) is not decided here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/NameFold.h"

struct ScanFinding {
    std::string entry;  // the entry (a nested one as "outer.zip: inner"), or empty for the package
    std::string rule;   // what the updater does and why
};

struct PackageScanLimits {
    uint64_t nMaxPackageBytes = 0;
    uint64_t nMaxEntries = 0;
    uint64_t nMaxNameBytes = 0;
};

struct PackageScan {
    // The updater refuses the whole package for each of these (it stops at
    // the first; the scan goes on where it can, so that all are named).
    std::vector<ScanFinding> refusals;
    // The package installs, but not as it stands: entries skipped, replaced
    // by a later one, or named in a code page.
    std::vector<ScanFinding> drops;
    // Installed as the updater means to: "autoupdate.exe" written under
    // another name, since the running updater cannot replace itself.
    std::vector<ScanFinding> notes;
    // What lands in the client folder, in package order (UTF-8 targets).
    std::vector<std::string> targets;
    uint64_t nEntries = 0;    // directory records, nested archives' counted
    uint64_t nNameBytes = 0;  // bytes of their names
};

// bytes is the package file as served.
PackageScan ScanPackage(const std::string& bytes, const NameFold& fold, const PackageScanLimits& limits);

// The caps this build of the updater was configured with.
PackageScanLimits BuildPackageScanLimits();
