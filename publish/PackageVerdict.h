// What the updater does with one package file, put together from its rules:
// the file name and its digest, the signature against the build's keys, and
// the contents.
#pragma once

#include <string>
#include <vector>

#include "base/NameFold.h"
#include "publish/PackageScan.h"

struct PackageVerdict {
    bool bInstalls = false;  // the updater installs it, whole and as it stands
    std::vector<std::string> lines;  // the report, one finding a line
};

// fileName is the name the package is served under; with bKeysGiven the
// signature is checked against keys as a build naming them checks it.
PackageVerdict JudgePackage(const std::string& fileName, const std::string& bytes, bool bKeysGiven,
                            const std::vector<std::string>& keys, const NameFold& fold,
                            const PackageScanLimits& limits);

// Why the updater could not record a package of this name as given, or
// empty: the ledger section is the file name's part before the first "_",
// and it is matched without regard to ASCII case.
std::string PackageNameProblem(const std::string& name);
