// A folder guarded by a lock file in it, opened with no sharing for as long
// as the run needs the folder: a second opener (another session of the same
// user, another machine on a roaming or shared profile) gets a sharing
// violation, whatever namespace its mutex lives in.
#pragma once

#include <windows.h>

#include <string>

#include "base/Handles.h"

enum class FolderLockResult {
    kTaken,        // the lock file is open with no sharing: the folder is this run's
    kHeld,         // another process holds the lock file
    kUnavailable,  // no lock file can be made (the folder is missing or cannot be written): go on without
};

// Opens (or creates) the lock file at path, in the "\\?\" form, with no
// sharing; it is deleted when the last handle closes. A short-lived hold
// (a scanner) is waited out for about two seconds. dwError receives the
// Win32 error of a lock not taken.
FolderLockResult TakeFolderLock(const std::wstring& path, UniqueHandle& lock, DWORD& dwError);
