// The file operations every stage uses, all on paths in the "\\?\" form.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/Handles.h"
#include "base/StepResult.h"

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
StepResult FlushFileToDisk(const std::wstring& path);

// Runs step until it succeeds, or fails for another reason than a sharing or
// lock violation (a virus scanner, an indexer or a backup tool holding the
// file for a moment), trying for about two seconds in all. The Win32 error
// of the last try is left for the caller.
bool RetryWhileBusy(const std::function<bool()>& step);
// The same for a step that returns its own error: the one it captured is
// what decides a retry and what is returned.
StepResult RetryWhileBusy(const std::function<StepResult()>& step);

// The errors RetryWhileBusy waits out. Access denied also comes from a file
// whose deletion or replacement is still pending, or that a scanner holds.
bool IsBusyError(DWORD dwError);

// True for the "." and ".." entries of a folder listing.
bool IsDotName(const wchar_t* lpName);

// Starts listing the names directly in a folder; the owner is invalid when
// the folder cannot be listed.
UniqueFind FindFirstInFolder(const std::wstring& folder, WIN32_FIND_DATAW& data);

// Deletes one file, read-only too; done when it is gone or was never there.
StepResult RemoveFile(const std::wstring& path);

bool PathExists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
// True for a folder holding nothing at all.
bool IsEmptyFolder(const std::wstring& path);

// Deletes a file, or a folder with everything below it (read-only files too;
// links are removed, never followed). Done when nothing is left; else the
// error of the first removal that failed.
StepResult RemoveTree(const std::wstring& path);

// Creates strFolder and every missing parent; done when it exists as a folder.
StepResult CreateFolderTree(const std::wstring& strFolder);

// Writes text to path under a temporary name beside it, flushes it to disk
// and moves it over path in one step. A failure carries its own error, not
// that of removing the temporary file after it.
StepResult WriteFileWhole(const std::wstring& path, const std::wstring& tempPath, const std::string& text);

// Bytes free for this user on the volume of the folder; false when unknown.
bool FreeBytesOfVolume(const std::wstring& folder, uint64_t& nFree);
