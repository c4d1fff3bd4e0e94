// Small file operations shared by the ledger and the installation.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Clears read-only, hidden and system, which keep Windows from replacing,
// overwriting or deleting a file; true when none is left or there is no file.
bool MakeReplaceable(const std::wstring& path);

// Writes every byte, in calls of at most 1 MiB (larger ones gain nothing and
// Wine's per-call cost disappears at that size); false on a failed or stalled write.
bool WriteAllBytes(HANDLE hFile, const char* lpData, size_t nSize);

// Makes the file nBytes long from the start, cutting or extending it; the
// file pointer is left at the new end.
bool SetFileLength(HANDLE hFile, uint64_t nBytes);

// Opens the file and flushes what the system still holds of it to disk.
bool FlushFileToDisk(const std::wstring& path);

// Runs step until it succeeds, or fails for another reason than a sharing or
// lock violation (a virus scanner, an indexer or a backup tool holding the
// file for a moment), trying for about two seconds in all. The Win32 error
// of the last try is left for the caller.
bool RetryWhileBusy(const std::function<bool()>& step);

// The errors RetryWhileBusy waits out. Access denied also comes from a file
// whose deletion or replacement is still pending, or that a scanner holds.
bool IsBusyError(DWORD dwError);
