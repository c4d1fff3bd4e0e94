// The package ledger update.ini and the choice of package URLs still to fetch.
#pragma once

#include <string>
#include <vector>

#include "service/PackageNames.h"

// Appends one entry per section of the ledger at path, in file order.
void ReadPackageLedger(const std::string& path, std::vector<LedgerEntry>& entries);

// Reads clientDir\update.ini once and applies SelectFromLedger.
void SelectPackages(const std::string& sections, const std::string& clientDir,
                    std::vector<std::string>& packages);
