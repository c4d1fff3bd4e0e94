// Small file operations shared by the ledger and the installation.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// Clears read-only, hidden and system, which keep Windows from replacing,
// overwriting or deleting a file; true when none is left or there is no file.
bool MakeReplaceable(const std::wstring& path);

// Writes every byte, in calls of at most 1 MiB (larger ones gain nothing and
// Wine's per-call cost disappears at that size); false on a failed or stalled write.
bool WriteAllBytes(HANDLE hFile, const char* lpData, size_t nSize);

// Opens the file and flushes what the system still holds of it to disk.
bool FlushFileToDisk(const std::wstring& path);
