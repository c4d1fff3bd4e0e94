// A package's entries against one another over plain data: the keys their
// names compare by, which clash or supersede one another, whether they fit on
// the volume and within Windows' path limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/NameFold.h"

// A target path's key as the file system compares names (NameFold::Key):
// both separators as "/", empty segments and a trailing separator dropped,
// letters folded as fold folds them (by default ASCII letters alone; the
// installation passes the system's own fold).
std::string FoldedTargetName(const std::string& utf8Name, const NameFold& fold = NameFold());

struct PlannedEntry {
    std::string target;  // UTF-8, as written below the client folder
    bool bFolder = false;
};

// True when one entry's file would sit where another entry needs a folder
// (the file "a" and the entry "a/b.txt", or the folder entry "a/"); pClash
// receives that name.
bool HasFileFolderClash(const std::vector<PlannedEntry>& entries, std::string* pClash,
                        const NameFold& fold = NameFold());

// For each entry: true when a later file entry has the same target under the
// fold, so that only the last one is moved into place (the later entry
// replaces the earlier, however the two names differ in case).
std::vector<bool> SupersededEntries(const std::vector<PlannedEntry>& entries, const NameFold& fold = NameFold());

// Adds without overflowing: a sum past the range stays at the maximum.
uint64_t SaturatingAdd(uint64_t a, uint64_t b);

// True when nNeeded bytes can be written and nMargin bytes still stay free.
bool FitsFreeSpace(uint64_t nNeeded, uint64_t nFree, uint64_t nMargin);

// The longest path segment and the longest whole path Windows takes, in
// UTF-16 units, the "\\?\" form included.
inline constexpr size_t kMaxSegmentUnits = 255;
inline constexpr size_t kMaxPathUnits = 32767;

enum class PathLimit { kFits, kSegmentTooLong, kPathTooLong };

// Whether the folder (nFolderUnits UTF-16 units long, its "\\?\" form) joined
// with a relative UTF-8 name stays within Windows' limits.
PathLimit CheckPathLimits(size_t nFolderUnits, const std::string& utf8Relative);

// UTF-16 units of a UTF-8 text: a four-byte sequence is a surrogate pair.
size_t Utf16Units(const std::string& utf8);
