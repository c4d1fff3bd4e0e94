// The installation of a staged package as one transaction, and its undo:
//
//   journal  what both directions need, written whole before the first move
//   swap     each existing target renamed into the staging folder as its
//            backup, then the staged file renamed into place
//   commit   the ledger copy written, then the commit mark: from here on
//            nothing goes back
//   record   the ledger copy moved over update.ini
//   clean    the journal, then the staging folder with the backups
//
// A step before the commit mark that still fails after a short wait goes
// back: the undo mark records the direction, every swap is taken back from
// its backup, the folders the package made are removed, and the same
// clean-up follows. What cannot go back (a file someone wrote since, an old
// file whose place another program holds) is set aside, so that going back
// always ends. After a kill the journal and the marks say what to redo or
// undo.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "commit/ClientFolder.h"
#include "commit/InstallJournal.h"
#include "commit/InstallPlan.h"
#include "commit/JournalFile.h"

enum class CommitResult {
    kDone,        // every file in place, the ledger entry written (when the journal has one), cleaned
    kRolledBack,  // taken back as far as the folder allows, nothing recorded, cleaned: the package is
                  // offered again (CommitStats says what stays new and what was set aside)
    kStuck,       // could not finish now: past the commit point the ledger entry (or a move) is left for
                  // the next run; before it, the undo mark or a set-aside move failed, or whether the
                  // ledger holds the entry cannot be told. The journal and the staging folder stay.
    kNoWayBack,   // a journal of the previous release whose files are not all whole: nothing done
};

// Which way the transaction went, as far as it got.
enum class CommitWay {
    kOpen,            // before its commit point, not gone back (not finished, or no way back)
    kFoundCommitted,  // found past its commit point: only finished and cleaned, never back
    kCommittedNow,    // this run wrote the commit mark: from there on only forward
    kWentBack,        // the transaction went back
};

// The ledger entry of a transaction past its commit point.
enum class LedgerWrite {
    kAsPlanned,    // written with the commit, or none to write, or not reached
    kPending,      // past the commit point, but the entry could not be written yet
    kRecordedNow,  // found past its commit point without its entry, which was written now
};

// Whose journal FinishInstallation finishes.
enum class JournalOrigin {
    kThisRun,     // written just now over files this run staged, each checked as it was unpacked
    kEarlierRun,  // left by an interrupted run: every listed file is checked where it is now
};

struct CommitStats {
    uint64_t nMoved = 0;
    uint64_t nInPlace = 0;  // moved by an earlier, interrupted run
    uint64_t nPutBack = 0;  // files and folders restored while going back
    CommitWay way = CommitWay::kOpen;
    LedgerWrite ledger = LedgerWrite::kAsPlanned;
    // Going back as far as the folder allows:
    uint64_t nStays = 0;         // targets left as they are although not old (a new file whose old file is
                                 // gone, a file another program holds)
    uint64_t nOldLost = 0;       // old files gone with their backups, nothing left at their targets
    uint64_t nOldSetAside = 0;   // old files set aside: their place is held
    uint64_t nFoundSetAside = 0;  // files written since at the package's targets, set aside
    uint64_t nFoldersKept = 0;   // folders the package made that hold files the journal does not name
    std::string keptFolder;      // the set-aside folder's name, when anything went there
    uint64_t nKeptBytes = 0;
    std::string detail;     // why it went back: the first problem (UTF-8, shortened names) and the Win32 error
    std::string undoDetail;  // why going back stopped, the same way
    std::string mixedDetail;  // the first target that is not as before after going back, and why
    std::string cleanDetail;  // why the clean-up left the journal and staging folder, when it did

    // Going back left the client folder neither old nor new.
    bool Mixed() const { return nStays > 0 || nOldLost > 0 || nOldSetAside > 0; }
};

// Finishes the transaction the written journal describes. An earlier run's
// journal goes forward only when no undo has begun and every listed file is
// whole where it is now, staged or in place; and one found past its commit
// point (DecideCommit) is only finished and cleaned. A journal of the
// previous release goes forward or nowhere.
CommitResult FinishInstallation(const ClientFolder& folder, const InstallJournal& journal, JournalOrigin origin,
                                CommitStats& stats);
