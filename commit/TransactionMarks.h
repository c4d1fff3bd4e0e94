// The marks a transaction leaves in its staging folder, each written whole
// and flushed before the step it announces:
//   commit  after the last move, before the ledger write: from here on the
//           installation only goes forward, whatever update.ini says
//   undo    before the first step back: from here on it only goes back
// Both go with the staging folder, after the journal.
#pragma once

#include "base/StepResult.h"
#include "commit/ClientFolder.h"

inline constexpr char kCommitMarkName[] = "commit";
inline constexpr char kUndoMarkName[] = "undo";

bool HasMark(const ClientFolder& folder, const char* lpName);

// Writes the mark (the staging folder made again when someone removed it),
// waiting out a short-lived lock.
StepResult WriteMark(const ClientFolder& folder, const char* lpName);

// Whether the staging folder holds what only it may hold of the client's
// own files: the backup of a replaced target ("b0/k5") or a file that stood
// where a folder went ("a0").
bool StagingHoldsBackups(const ClientFolder& folder);

// Removes the staging folder with everything in it, the mark named last, so
// that a failure or a kill on the way leaves the mark with what is left.
// Waits out short-lived locks.
StepResult RemoveStaging(const ClientFolder& folder, const char* lpMarkLast);
