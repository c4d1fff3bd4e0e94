// The package ledger update.ini and the choice of package URLs still to fetch.
#pragma once

#include <string>
#include <vector>

#include "base/StepResult.h"
#include "ledger/PackageNames.h"

// The ledger's file name in the client folder, and the copy next to it that
// each update is written to before it replaces the ledger in one move.
inline constexpr char kLedgerFileName[] = "update.ini";
inline constexpr char kLedgerCopyFileName[] = "update.ini.new";

// Appends one entry per section of the ledger at path, in file order. The
// ledger is a file in the ANSI code page without a byte-order mark: the wide
// profile functions read and write it in that code page, and the names and
// values are handed over as those bytes. clientDir below is the client
// folder's plain full path.
void ReadPackageLedger(const std::wstring& path, std::vector<LedgerEntry>& entries);

// Reads clientDir\update.ini once and applies SelectFromLedger.
void SelectPackages(const std::string& sections, const std::wstring& clientDir,
                    std::vector<std::string>& packages);

// Whether clientDir's ledger holds the entry of the package name and MD5 text
// (LedgerHoldsEntry).
bool LedgerHoldsPackage(const std::wstring& clientDir, const std::string& name, const std::string& digest);

// Whether clientDir's ledger can be read now, or is not there; false when
// another program holds it (after a short wait) or it cannot be opened.
bool LedgerCanBeRead(const std::wstring& clientDir);

// Sets the "MD5" value of a section in clientDir's ledger. The change is
// written to the copy (through the profile functions, so the format is the
// same), flushed, and replaces update.ini in one MoveFileEx: a kill leaves the
// old or the new ledger, never an empty or half one. A read-only ledger is
// made writable first. Failed, with the Win32 error of the failed step, when
// any step fails; update.ini is then as it was and the copy removed.
StepResult WriteLedgerEntry(const std::wstring& clientDir, const std::string& section, const std::string& digest);

// The two halves of WriteLedgerEntry, for a caller that marks its commit
// point between them: the copy written and flushed (removed again when a step
// fails), then the copy moved over update.ini.
StepResult PrepareLedgerCopy(const std::wstring& clientDir, const std::string& section, const std::string& digest);
StepResult ReplaceLedgerWithCopy(const std::wstring& clientDir);
