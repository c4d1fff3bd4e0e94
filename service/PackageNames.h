// Package file names and the choice of packages against the ledger, over
// plain data.
#pragma once

#include <string>
#include <vector>

struct LedgerEntry {
    std::string name;  // section name, ASCII letters lower-cased
    std::string md5;   // the "MD5" value as stored
};

// The selection rule over plain data: appends every URL of sections that the
// ledger entries do not mark as installed, in order.
void SelectFromLedger(const std::string& sections, const std::vector<LedgerEntry>& entries,
                      std::vector<std::string>& packages);

// The text after the last "/" of url; false when url has no "/".
bool PackageFileName(const std::string& url, std::string& fileName);

// Splits "name_digest.zip...": name before the first "_", digest from after it
// up to the first ".zip" (or the end when ".zip" comes first). False when
// either "_" or ".zip" is missing.
bool SplitPackageFileName(const std::string& fileName, std::string& name, std::string& digest);
