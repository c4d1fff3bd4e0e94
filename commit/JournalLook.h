// Whether a client folder holds an install journal, by one rule for every
// place that asks: only "not found" means there is none. Any other failure to
// look (access denied, an I/O error, a name Windows refuses) cannot tell, and
// then nothing is discarded and no package is installed over it, for an
// unresolved journal owns its staging folder and the backups in it.
#pragma once

#include <windows.h>

#include "commit/ClientFolder.h"

enum class JournalPresence {
    kAbsent,      // the look said "not found"
    kPresent,     // something is there under the journal's name
    kCannotTell,  // the look itself failed
};

struct JournalLook {
    JournalPresence presence = JournalPresence::kCannotTell;
    DWORD dwError = ERROR_SUCCESS;  // kCannotTell: the Win32 error of the look
};

// The rule over what GetFileAttributesW gave back and, when that was
// INVALID_FILE_ATTRIBUTES, the error it left.
JournalPresence JournalPresenceOf(DWORD dwAttributes, DWORD dwError);

// Looks for the journal of the folder now.
JournalLook LookForJournal(const ClientFolder& folder);
