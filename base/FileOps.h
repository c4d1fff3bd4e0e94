// Small file operations shared by the ledger and the installation.
#pragma once

#include <string>

// Clears read-only, hidden and system, which keep Windows from replacing,
// overwriting or deleting a file; true when none is left or there is no file.
bool MakeReplaceable(const std::wstring& path);

// Opens the file and flushes what the system still holds of it to disk.
bool FlushFileToDisk(const std::wstring& path);
