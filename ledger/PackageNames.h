// Package file names and the choice of packages against the ledger, over
// plain data.
#pragma once

#include <string>
#include <vector>

struct LedgerEntry {
    std::string name;  // section name, ASCII letters lower-cased
    std::string md5;   // the "MD5" value as stored
};

// A package name and an MD5 text as the ledger gives them back once written:
// the profile functions store a section name or a value without the white
// space around it, and read a value back without one pair of quotes (single
// or double) around it.
std::string LedgerFormOfName(const std::string& name);
std::string LedgerFormOfDigest(const std::string& digest);

// Whether the ledger records the package of fileName: an entry whose name
// equals the ledger form of the file name's package name, without regard to
// ASCII case, and whose MD5 equals the ledger form of its MD5 text exactly. A
// file name without "_" or ".zip" is never recorded.
bool IsRecordedInLedger(const std::string& fileName, const std::vector<LedgerEntry>& entries);

// The same rule for a package name and MD5 text already split apart.
bool LedgerHoldsEntry(const std::string& name, const std::string& digest, const std::vector<LedgerEntry>& entries);

// The selection rule over plain data: appends every URL of sections (split at
// ";") that has a file name not recorded in the ledger entries, in order.
void SelectFromLedger(const std::string& sections, const std::vector<LedgerEntry>& entries,
                      std::vector<std::string>& packages);

// The text after the last "/" of url; false when url has no "/".
bool PackageFileName(const std::string& url, std::string& fileName);

// Splits "name_digest.zip...": name before the first "_", digest from after it
// up to the first ".zip" (or the end when ".zip" comes first). False when
// either "_" or ".zip" is missing.
bool SplitPackageFileName(const std::string& fileName, std::string& name, std::string& digest);
