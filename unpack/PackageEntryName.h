// The rules for package entry names, over plain text.
#pragma once

#include <string>

#include "base/NameFold.h"

// Entry names below are UTF-8, separators as stored in the archive.

// The name an entry is written under: "autoupdate.exe" in any letter case
// becomes "autoupdatecpy.exe"; every other name stays.
std::string PackageEntryTargetName(const std::string& entryName);

// False for an entry name that could lead outside the target folder or name a
// device or stream (".." segments, absolute paths, drives, colons, reserved
// device names, segments ending in a dot or space).
bool IsSafeEntryName(const std::string& entryName);

// True when the updater takes the entry for a nested archive and installs its
// entries instead of itself: a file entry whose name holds ".zip" anywhere
// ("notes.zip.txt" too, "CORE.ZIP" not). A folder entry holds no archive,
// whatever its name says.
bool IsNestedArchiveName(const std::string& entryName, bool bFolder);

// True when the entry name lies under a name the installation keeps for itself
// at the top of the client folder (its staging folder, journal, the ledger and
// its copy, the package being fetched, the folder lock, what runs set aside),
// compared under fold (by default ASCII letters alone; the installation
// passes the system's own), or under a name that could be an 8.3 alias of one
// of them or of "autoupdate.exe" ("UPDATE~1.NEW", "AUTOUP~1.EXE"), which NTFS
// would open as the long name.
bool IsReservedEntryName(const std::string& entryName, const NameFold& fold = NameFold());
