// The commit of a staged package, the stage after unpacking: every target
// checked, the journal written, the files swapped into place and the ledger
// entry recorded, or everything taken back. The words for what came of a
// package's installation, stage included, are this boundary's.
#pragma once

#include <string>

#include "commit/ClientFolder.h"
#include "commit/InstallJournal.h"
#include "unpack/PackageStage.h"

// The ledger entry a package gets once all its files are in place.
struct LedgerRecord {
    std::string section;
    std::string digest;
};

enum class InstallResult {
    kInstalled,    // every file in place (and recorded when a record was given)
    kNotArchive,   // the archive did not open: nothing written
    kRefused,      // an unsafe or reserved name, a clash with a folder, past the entry caps, or a target
                   // that cannot be placed: nothing moved
    kNoSpace,      // does not fit on the volume: nothing written
    kFailed,       // an entry damaged or a file not written while staging: nothing moved
    kRolledBack,   // a move or the ledger write failed: every file put back, not recorded
    kUnfinished,   // putting back failed too, or an earlier journal is there or cannot be told absent:
                   // the journal stays, nothing more is installed this run
};

// A short English word for the run log and the tests.
const char* InstallResultName(InstallResult result);

// What a stage that did not stage the package comes to.
InstallResult InstallResultOfStage(StageResult result);

// Whether a package may be staged now: only when the folder holds no journal
// for certain. Logs why not (the package is then kUnfinished).
bool FolderTakesPackage(const ClientFolder& folder);

// Removes staged files that no journal lists, after a stage or a check
// refused: only when the folder holds no journal for certain.
void DiscardStaging(const ClientFolder& folder);

// The journal of a staged package, its names moved, not copied; the ledger
// fields from pRecord (nullptr: not recorded).
InstallJournal JournalOfStaged(StagedPackage&& staged, const LedgerRecord* pRecord);

// Commits what the stage left in the staging folder. Logs refusals and what
// could not be finished.
InstallResult CommitStagedPackage(const ClientFolder& folder, StagedPackage&& staged, const LedgerRecord* pRecord);
