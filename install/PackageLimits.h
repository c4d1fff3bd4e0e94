// Bounds that keep one package's installation within memory and disk.
#pragma once

#include <cstdint>

// A nested archive up to this size is read into memory; a larger one is
// spooled to a file in the staging folder and read from there, so memory
// stays bounded whatever a package holds.
inline constexpr uint64_t kMaxNestedArchiveInMemory = 8ull * 1024 * 1024;

// What must stay free on the client folder's volume once a package is
// staged: the client, the log and Windows itself need room to go on.
inline constexpr uint64_t kFreeSpaceMargin = 64ull * 1024 * 1024;
