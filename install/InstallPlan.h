// The decisions of a staged installation over plain data: which entries of a
// package clash or supersede one another, whether the package fits on the
// volume, and what a run must do with what an interrupted one left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A target path compared as Windows compares names: ASCII letters folded,
// both separators as "/", empty segments and a trailing separator dropped.
// Other letters are compared as they are.
std::string FoldedTargetName(const std::string& utf8Name);

struct PlannedEntry {
    std::string target;  // UTF-8, as written below the client folder
    bool bFolder = false;
};

// True when one entry's file would sit where another entry needs a folder
// (the file "a" and the entry "a/b.txt", or the folder entry "a/"); pClash
// receives that name.
bool HasFileFolderClash(const std::vector<PlannedEntry>& entries, std::string* pClash);

// For each entry: true when a later file entry has the same target, so that
// only the last one is moved into place (the later entry replaces the earlier).
std::vector<bool> SupersededEntries(const std::vector<PlannedEntry>& entries);

// Adds without overflowing: a sum past the range stays at the maximum.
uint64_t SaturatingAdd(uint64_t a, uint64_t b);

// True when nNeeded bytes can be written and nMargin bytes still stay free.
bool FitsFreeSpace(uint64_t nNeeded, uint64_t nFree, uint64_t nMargin);

// Where a file listed in the journal is now, and whether its size and CRC
// are the journal's.
struct FileFinding {
    bool bStaged = false;   // still in the staging folder
    bool bMatches = false;  // the copy found (staged, or else at its target) matches
};

enum class FileStep {
    kMove,     // staged and whole: move it over its target
    kInPlace,  // moved earlier and whole where it belongs
    kDamaged,  // differs or is missing: not moved, and the package is not recorded
};

FileStep DecideFileStep(const FileFinding& finding);

// What the start of a run finds in the client folder.
struct InstallLeftovers {
    bool bJournal = false;       // the journal file exists
    bool bJournalWhole = false;  // and reads back whole
    bool bJournalTemp = false;   // a journal still being written
    bool bStaging = false;       // the staging folder
    bool bLedgerCopy = false;    // the ledger copy
    bool bTempPackage = false;   // temp.zip
};

struct RecoveryPlan {
    bool bRollForward = false;     // finish the moves and the ledger entry the journal lists
    bool bRemoveJournal = false;   // a journal that is not whole: its moves never began
    bool bDiscardStaging = false;  // staged files that no whole journal lists
    bool bRemoveJournalTemp = false;
    bool bRemoveLedgerCopy = false;  // the ledger write is redone from update.ini when needed
    bool bRemoveTempPackage = false;
};

RecoveryPlan PlanRecovery(const InstallLeftovers& found);
