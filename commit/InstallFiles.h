// File steps of the installation, all on paths in the "\\?\" form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/StepResult.h"

// The size and CRC-32 of a whole file; failed, with the error of the failed
// call, when it cannot be read.
StepResult FileSizeAndCrc(const std::wstring& path, uint64_t& nSize, uint32_t& nCrc);

// Removes every "~aup*.part" file below folder: an earlier version of this
// updater wrote replaced files beside their targets under such names, and a
// kill left them for ever. Returns how many were removed.
unsigned RemoveStrayPartFiles(const std::wstring& folder);

// Removes a folder and the folders below it when none of them holds a file;
// true when the folder is gone.
bool RemoveEmptyFolders(const std::wstring& path);

// The names directly in a folder, "." and ".." left out; empty when it
// cannot be listed.
std::vector<std::wstring> NamesInFolder(const std::wstring& folder);

// The bytes of the file at path, or of every file below the folder at path
// (links not followed); nFiles receives how many files they are.
uint64_t TreeBytes(const std::wstring& path, uint64_t& nFiles);
