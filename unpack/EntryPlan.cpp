#include "unpack/EntryPlan.h"

#include <functional>
#include <unordered_set>

namespace {

// The folders an entry needs: every proper prefix of its folded name, and
// the name itself for a folder entry.
void AddNeededFolders(const std::string& folded, bool bFolder, std::unordered_set<std::string>& folders) {
    for (size_t i = 0; i < folded.size(); ++i) {
        if (folded[i] == '/') folders.insert(folded.substr(0, i));
    }
    if (bFolder) folders.insert(folded);
}

}  // namespace

std::string FoldedTargetName(const std::string& utf8Name, const NameFold& fold) { return fold.Key(utf8Name); }

bool HasFileFolderClash(const std::vector<PlannedEntry>& entries, std::string* pClash, const NameFold& fold) {
    std::unordered_set<std::string> folders;
    for (const PlannedEntry& entry : entries) AddNeededFolders(fold.Key(entry.target), entry.bFolder, folders);
    for (const PlannedEntry& entry : entries) {
        if (entry.bFolder || !folders.count(fold.Key(entry.target))) continue;
        if (pClash) *pClash = entry.target;
        return true;
    }
    return false;
}

std::vector<bool> SupersededEntries(const std::vector<PlannedEntry>& entries, const NameFold& fold) {
    // The set holds indices and folds the names as it compares them: a copy
    // of every folded name would be megabytes for a package at its caps.
    const auto hash = [&entries, &fold](size_t i) { return std::hash<std::string>()(fold.Key(entries[i].target)); };
    const auto equal = [&entries, &fold](size_t a, size_t b) {
        return fold.Key(entries[a].target) == fold.Key(entries[b].target);
    };
    std::vector<bool> superseded(entries.size(), false);
    std::unordered_set<size_t, decltype(hash), decltype(equal)> later(entries.size(), hash, equal);
    for (size_t i = entries.size(); i-- > 0;) {
        if (entries[i].bFolder) continue;
        superseded[i] = !later.insert(i).second;
    }
    return superseded;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool FitsFreeSpace(uint64_t nNeeded, uint64_t nFree, uint64_t nMargin) {
    return nFree >= nMargin && nNeeded <= nFree - nMargin;
}

size_t Utf16Units(const std::string& utf8) {
    size_t nUnits = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;  // continuation bytes add nothing
        nUnits += c >= 0xF0 ? 2 : 1;
    }
    return nUnits;
}

PathLimit CheckPathLimits(size_t nFolderUnits, const std::string& utf8Relative) {
    size_t nTotal = nFolderUnits;
    size_t nStart = 0;
    while (nStart <= utf8Relative.size()) {
        size_t nEnd = utf8Relative.find_first_of("/\\", nStart);
        if (nEnd == std::string::npos) nEnd = utf8Relative.size();
        const size_t nUnits = Utf16Units(utf8Relative.substr(nStart, nEnd - nStart));
        if (nUnits > kMaxSegmentUnits) return PathLimit::kSegmentTooLong;
        if (nUnits > 0) nTotal += 1 + nUnits;  // the separator and the segment
        nStart = nEnd + 1;
    }
    return nTotal > kMaxPathUnits ? PathLimit::kPathTooLong : PathLimit::kFits;
}
