// The check before the first move: every target of a staged package can be
// placed, and every target it replaces can be moved aside. It fills in the
// journal's backups, so that what it found is what both directions work from.
#pragma once

#include <string>

#include "commit/ClientFolder.h"
#include "commit/InstallJournal.h"

enum class TargetProblem {
    kNone,
    kSegmentTooLong,  // a path segment past 255 UTF-16 units
    kPathTooLong,     // the whole path past 32,767 UTF-16 units
    kOtherVolume,     // through a junction, mount point or link to another volume
    kNotReplaceable,  // an existing target that cannot be opened for deletion (in use, or forbidden)
    kFolderInTheWay,  // a folder that is not empty where a file goes
};

// A short English text for the run log.
const char* TargetProblemText(TargetProblem problem);

// Checks the journal's folders and files against the client folder, nothing
// moved; on success fills journal.asides, journal.created and each file's
// backup name. detail names the target a problem is about (UTF-8, shortened
// for the log) with its Win32 error.
TargetProblem CheckTargets(const ClientFolder& folder, InstallJournal& journal, std::string& detail);
