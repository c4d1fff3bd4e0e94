// Name rules of the update context that need no system call.
#pragma once

#include <string>

// The folder part of a path: everything before its last backslash, or the
// whole path when it has none.
std::string FolderOfPath(const std::string& path);

// The single-instance mutex name of a client path: the path with every
// backslash removed (no namespace prefix, so the name is session-local).
std::string MutexNameOfClientPath(const std::string& clientExe);
