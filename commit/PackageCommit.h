// The installation of a staged package as one transaction, and its undo:
//
//   journal  what both directions need, written whole before the first move
//   swap     each existing target renamed into the staging folder as its
//            backup, then the staged file renamed into place
//   record   the ledger entry
//   clean    the journal, then the staging folder with the backups
//
// A step that still fails after a short wait goes back: a mark in the
// staging folder records the direction, every swap is taken back from its
// backup, the folders the package made are removed, and the same clean-up
// follows. After a kill the journal says what to redo or undo.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "commit/ClientFolder.h"
#include "commit/InstallJournal.h"
#include "commit/InstallPlan.h"

// The journal's byte cap, from the package entry caps of the build.
uint64_t MaxJournalBytes();

// Writes the journal whole (under a temporary name, flushed, then moved into
// place). False, and nothing written, when it would pass MaxJournalBytes.
bool WriteInstallJournal(const ClientFolder& folder, const InstallJournal& journal);

// The journal of a client folder as it is now; pdwError receives the Win32
// error of an unreadable one.
JournalState ReadInstallJournal(const ClientFolder& folder, InstallJournal& journal, DWORD* pdwError);

enum class CommitResult {
    kDone,        // every file in place, the ledger entry written (when the journal has one), cleaned
    kRolledBack,  // every file as it was, nothing recorded, cleaned: the package is offered again
    kStuck,       // going back (or, past the commit point, forward) could not finish: the journal,
                  // its mark and the staging folder stay
    kNoWayBack,   // a journal of the previous release whose files are not all whole: nothing done
};

struct CommitStats {
    uint64_t nMoved = 0;
    uint64_t nInPlace = 0;  // moved by an earlier, interrupted run
    uint64_t nPutBack = 0;  // files and folders restored while going back
    bool bBack = false;     // the transaction went back
    bool bCommitted = false;  // found past its commit point: only finished and cleaned, never back
    std::string detail;     // why it went back: the first problem (UTF-8, shortened names) and the Win32 error
    std::string undoDetail;  // why going back stopped, the same way
    std::string cleanDetail;  // why the clean-up left the journal and staging folder, when it did
};

// Finishes the transaction the written journal describes. With bVerify (an
// earlier run's journal) it goes forward only when no undo has begun and
// every listed file is whole where it is now, staged or in place; without,
// the staged files are this run's, each checked as it was unpacked. A
// journal found past its commit point (IsCommitted) is only finished and
// cleaned. A journal of the previous release goes forward or nowhere.
CommitResult FinishInstallation(const ClientFolder& folder, const InstallJournal& journal, bool bVerify,
                                CommitStats& stats);
