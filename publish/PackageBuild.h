// A package made from a client folder: which files go in, and the archive
// written the same way every time (sorted names, one fixed time, deflate at
// one level, no attributes), so the same files give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/NameFold.h"

struct PackFile {
    std::string name;   // UTF-8, "/" between segments
    std::string bytes;
};

// Keeps the files of newFiles that oldFiles lacks or holds with other bytes
// (all of them when oldFiles is empty). Names are the same file as the
// file system folds them.
std::vector<PackFile> ChangedFiles(const std::vector<PackFile>& newFiles, const std::vector<PackFile>& oldFiles,
                                   const NameFold& fold);

// The names of oldFiles that newFiles lacks: a package only adds and
// replaces files, so these stay in every client folder it updates.
std::vector<std::string> FilesLeftBehind(const std::vector<PackFile>& newFiles, const std::vector<PackFile>& oldFiles,
                                         const NameFold& fold);

// The DOS date and time every entry carries.
struct DosStamp {
    uint16_t nTime = 0;
    uint16_t nDate = 0;
};

// Seconds since 1970-01-01 as the wall-clock fields of a DOS stamp, read as
// UTC (no time zone enters the bytes); clamped to 1980-2107.
DosStamp DosStampOf(int64_t nSeconds);

// The archive of files in name order, or empty with error set.
std::string BuildArchive(std::vector<PackFile> files, const DosStamp& stamp, std::string& error);
