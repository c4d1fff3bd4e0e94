// The install journal on disk in the client folder: written whole, and read
// back as whole, damaged, in use or not there.
#pragma once

#include <windows.h>

#include <cstdint>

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
