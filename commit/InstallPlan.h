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

// The longest path segment and the longest whole path Windows takes, in
// UTF-16 units, the "\\?\" form included.
inline constexpr size_t kMaxSegmentUnits = 255;
inline constexpr size_t kMaxPathUnits = 32767;

enum class PathLimit { kFits, kSegmentTooLong, kPathTooLong };

// Whether the folder (nFolderUnits UTF-16 units long, its "\\?\" form) joined
// with a relative UTF-8 name stays within Windows' limits.
PathLimit CheckPathLimits(size_t nFolderUnits, const std::string& utf8Relative);

// UTF-16 units of a UTF-8 text: a four-byte sequence is a surrogate pair.
size_t Utf16Units(const std::string& utf8);

// Where a file listed in the journal is now, and whether its size and CRC
// are the journal's.
struct FileFinding {
    bool bStaged = false;   // still in the staging folder
    bool bMatches = false;  // the copy found (staged, or else at its target) matches
};

enum class FileStep {
    kMove,     // staged and whole: move it over its target
    kInPlace,  // moved earlier and whole where it belongs
    kDamaged,  // differs or is missing: the installation goes back
};

FileStep DecideFileStep(const FileFinding& finding);

// Which way an installation that has a whole journal goes. Forward only when
// no rollback has begun and every listed file is whole, staged or in place;
// otherwise back, from the backups.
enum class Direction { kForward, kBack };
Direction DecideDirection(bool bUndoMark, bool bEveryFileWhole);

// What recovery finds of a whole journal's commit point.
struct CommitFinding {
    bool bRecord = false;            // the journal names a ledger entry
    bool bLedgerHoldsEntry = false;  // and the ledger holds it, section and MD5
    bool bUndoMark = false;          // a rollback had begun
    bool bAnyStaged = false;         // a listed file is still, or again, in the staging folder
};

// True when the transaction is past its commit point, so that only its
// clean-up is left and nothing may go back: the ledger write for a journal
// with an entry (it comes after the last move, and going back would leave the
// ledger saying installed over old files). A journal without one has no
// record to go by: it counts as committed when no rollback had begun and no
// listed file is staged, which is the state once the last move is done. A
// file that went missing from the staging folder reads the same; going back
// would have nothing of it to put back either.
bool IsCommitted(const CommitFinding& finding);

// What one journal line's paths hold while going back.
struct UndoFinding {
    bool bStaged = false;  // the new file is still (or again) in the staging folder
    bool bTarget = false;  // something is at the target
    bool bBackupListed = false;  // the journal names a backup: a target was there before
    bool bBackup = false;        // the old file is in the staging folder
};

struct UndoSteps {
    bool bTakeBackNew = false;  // the target is the new file: back into the staging folder
    bool bPutBackOld = false;   // then the backup back to the target
};

// Each step leaves a state this gives the rest of the steps for, so that a
// kill between any two goes on where it stopped.
UndoSteps DecideUndo(const UndoFinding& finding);


// The journal as the start of a run finds it.
enum class JournalState {
    kNone,
    kWhole,
    kUnreadable,  // held open by another process: left for a later run
    kDamaged,     // not whole, past its cap, or not readable for another reason: harmed after it was written whole
};

// What the start of a run finds in the client folder.
struct InstallLeftovers {
    JournalState journal = JournalState::kNone;
    bool bJournalTemp = false;  // a journal still being written
    bool bStaging = false;      // the staging folder
    bool bLedgerCopy = false;   // the ledger copy
    bool bTempPackage = false;  // temp.zip
};

struct RecoveryPlan {
    bool bResolve = false;         // a whole journal: go forward or back, then clean
    bool bWait = false;            // an unreadable journal: it and the staging folder stay, nothing is installed
    bool bSetAside = false;        // a damaged journal and its staging folder: kept under a dated name
    bool bDiscardStaging = false;  // staged files that no journal lists
    bool bRemoveJournalTemp = false;
    bool bRemoveLedgerCopy = false;  // the ledger write is redone from update.ini when needed
    bool bRemoveTempPackage = false;
};

RecoveryPlan PlanRecovery(const InstallLeftovers& found);
