// Moves a staged package into place as its journal says, records it in the
// ledger and clears the journal and the staging folder. The same steps finish
// an installation that a kill interrupted.
#pragma once

#include <cstdint>
#include <string>

#include "install/InstallJournal.h"

// Writes the journal whole (under a temporary name, flushed, then moved into
// place): from then on the package is installed even if the run dies.
bool WriteInstallJournal(const std::wstring& clientFolder, const InstallJournal& journal);

// The journal of a client folder, when one is there (pbWhole: it reads back
// whole). False when there is none.
bool ReadInstallJournal(const std::wstring& clientFolder, InstallJournal& journal, bool* pbWhole);

enum class CommitResult {
    kDone,         // every file in place, the ledger entry written (when the journal has one)
    kNotRecorded,  // a file differed from the journal or could not be placed: no ledger entry, fetched again
    kUnfinished,   // a move or the ledger write failed: the journal stays for the next run
};

struct CommitStats {
    uint64_t nMoved = 0;
    uint64_t nInPlace = 0;  // moved by an earlier, interrupted run
    uint64_t nDamaged = 0;  // differed from the journal, or a non-empty folder was in the way
    std::string detail;     // the first file a problem was about (UTF-8), and the Win32 error
};

// clientDir is the ANSI path the run holds, clientFolder its "\\?\" form.
// With bVerify every file is checked against its size and CRC where it is
// now (an earlier run's journal); without, the staged files are this run's,
// each checked as it was unpacked.
CommitResult RollForward(const std::string& clientDir, const std::wstring& clientFolder, const InstallJournal& journal,
                         bool bVerify, CommitStats& stats);
