// Name rules of the update context.
#pragma once

#include <string>

// The single-instance mutex name of a client path (no namespace prefix, so
// the name is session-local).
//
// Where the ANSI code page spells the path, the name is the one every earlier
// updater gives: the path's ANSI bytes with every backslash byte removed,
// read back in that code page as CreateMutexA does. So an older updater and
// this one open the same kernel object. (In a double-byte code page a
// character's second byte may be 0x5C; it goes too, as it always went.)
//
// Any other path has no ANSI form to share: the name is then the path itself
// in Unicode with every backslash removed, the same on every run.
std::wstring MutexNameOfClientPath(const std::wstring& clientExe);
