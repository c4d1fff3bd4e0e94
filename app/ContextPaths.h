// Name rules of the update context that need no system call.
#pragma once

#include <string>

// The single-instance mutex name of a client path: the path with every
// backslash removed (no namespace prefix, so the name is session-local).
std::string MutexNameOfClientPath(const std::string& clientExe);
