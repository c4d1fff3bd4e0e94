// The decisions of a staged installation over plain data: how each journal
// line is moved or taken back, which way a transaction goes, and what a run
// must do with what an interrupted one left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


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
    bool bCommitMarked = true;       // the journal's writer marks its commit point (InstallJournal::bCommitMarked)
    bool bCommitMark = false;        // and the mark is there
    bool bRecord = false;            // the journal names a ledger entry
    bool bLedgerHoldsEntry = false;  // and the ledger holds it, section and MD5
    bool bLedgerReadable = true;     // the ledger could be read (or is not there)
    bool bUndoMark = false;          // a rollback had begun
    bool bAnyStaged = false;         // a listed file is still, or again, in the staging folder
};

enum class CommitState {
    kCommitted,  // past the commit point: only finished and cleaned, nothing goes back
    kOpen,       // before it: forward or back, as the files say
    kUnknown,    // cannot be told now (the ledger of an unmarked journal cannot be read): left for a later run
};

// The commit mark is written and flushed after the last move and before the
// ledger write, so from the mark on nothing goes back, whatever update.ini
// says or whether it can be read. A journal whose ledger entry is in the
// ledger is past it too (going back would leave the ledger saying installed
// over old files). A journal of the release before the mark has only the
// ledger to go by; and without an entry, it counts as committed when no
// rollback had begun and no listed file is staged, which is the state once
// the last move is done.
CommitState DecideCommit(const CommitFinding& finding);

// What stands at a journal line's target while going back.
enum class TargetContent {
    kNone,
    kNew,         // the new file: its size and CRC-32 are the journal's
    kOther,       // something else: the old file, or what someone wrote since
    kUnreadable,  // held by another program: it cannot be told, nor moved
};

// What one journal line's paths hold while going back.
struct UndoFinding {
    bool bStaged = false;  // the new file is still (or again) in the staging folder
    TargetContent target = TargetContent::kNone;
    bool bBackupListed = false;  // the journal names a backup: a target was there before
    bool bBackup = false;        // the old file is in the staging folder
};

struct UndoSteps {
    bool bTakeBackNew = false;    // the target is the new file: back into the staging folder
    bool bSetAsideFound = false;  // the target is neither old nor new: someone wrote it since; it is set aside
    bool bStays = false;          // the target stays as it is although it is not the old file (its old file is
                                  // gone, or it cannot be read): the client folder is mixed
    bool bOldLost = false;        // the old file is gone, its backup with it (someone removed it)
};

// Each step leaves a state this gives the rest of the steps for, so that a
// kill between any two goes on where it stopped. Nothing at the target is
// ever replaced: what is neither the new file nor (maybe) the old one is
// set aside first.
UndoSteps DecideUndo(const UndoFinding& finding);

// The old file of a target, or one that stood where the package made a folder.
enum class OldFileStep {
    kNone,      // no old file is kept: nothing to do
    kPutBack,   // renamed back to its place
    kSetAside,  // its place is not free (a file the package could not take back, a folder that holds
                // files the journal does not name): set aside, so that the rollback still completes
};

OldFileStep DecideOldFile(bool bBackup, bool bPlaceFree);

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
    // Looked at only when there is no journal:
    bool bStagingBackups = false;     // the staging folder holds backups (old files, or files that stood where a
                                      // folder went)
    bool bStagingCommitMark = false;  // and its transaction was committed
};

// What becomes of the journal.
enum class JournalAction {
    kNone,      // there is none
    kResolve,   // a whole journal: go forward or back, then clean
    kWait,      // an unreadable journal: it and the staging folder stay, nothing is installed
    kSetAside,  // a damaged journal and its staging folder: kept under a dated name
};

// What becomes of a staging folder that no journal owns.
enum class StagingAction {
    kNone,     // there is none, or a journal owns it
    kDiscard,  // staged files that no journal lists
    kKeep,     // backups whose journal is gone (deleted by someone): set aside, never deleted
};

struct RecoveryPlan {
    JournalAction journal = JournalAction::kNone;
    StagingAction staging = StagingAction::kNone;
    bool bRemoveJournalTemp = false;
    bool bRemoveLedgerCopy = false;  // the ledger write is redone from update.ini when needed
    bool bRemoveTempPackage = false;
};

RecoveryPlan PlanRecovery(const InstallLeftovers& found);
