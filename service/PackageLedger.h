// The package ledger update.ini and the choice of package URLs still to fetch.
#pragma once

#include <string>
#include <vector>

struct LedgerEntry {
    std::string name;  // section name, ASCII letters lower-cased
    std::string md5;   // the "MD5" value as stored
};

// Appends one entry per section of the ledger at path, in file order.
void ReadPackageLedger(const std::string& path, std::vector<LedgerEntry>& entries);

// The selection rule over plain data: appends every URL of sections that the
// ledger entries do not mark as installed, in order.
void SelectFromLedger(const std::string& sections, const std::vector<LedgerEntry>& entries,
                      std::vector<std::string>& packages);

// Reads clientDir\update.ini once and applies SelectFromLedger.
void SelectPackages(const std::string& sections, const std::string& clientDir,
                    std::vector<std::string>& packages);

// The text after the last "/" of url; false when url has no "/".
bool PackageFileName(const std::string& url, std::string& fileName);

// Splits "name_digest.zip...": name before the first "_", digest from after it
// up to the first ".zip" (or the end when ".zip" comes first). False when
// either "_" or ".zip" is missing.
bool SplitPackageFileName(const std::string& fileName, std::string& name, std::string& digest);
