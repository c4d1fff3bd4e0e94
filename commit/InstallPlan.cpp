#include "commit/InstallPlan.h"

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

FileStep DecideFileStep(const FileFinding& finding) {
    if (!finding.bMatches) return FileStep::kDamaged;
    return finding.bStaged ? FileStep::kMove : FileStep::kInPlace;
}

Direction DecideDirection(bool bUndoMark, bool bEveryFileWhole) {
    return !bUndoMark && bEveryFileWhole ? Direction::kForward : Direction::kBack;
}

CommitState DecideCommit(const CommitFinding& finding) {
    if (finding.bCommitMark) return CommitState::kCommitted;
    if (finding.bRecord && finding.bLedgerHoldsEntry) return CommitState::kCommitted;
    // The mark comes before the ledger write: without it the ledger was not written.
    if (finding.bCommitMarked) return CommitState::kOpen;
    if (finding.bRecord) return finding.bLedgerReadable ? CommitState::kOpen : CommitState::kUnknown;
    return !finding.bUndoMark && !finding.bAnyStaged ? CommitState::kCommitted : CommitState::kOpen;
}

UndoSteps DecideUndo(const UndoFinding& finding) {
    UndoSteps steps;
    // The old file and its backup both gone: nothing of it is left to put back.
    steps.bOldLost = finding.bBackupListed && !finding.bBackup && finding.target == TargetContent::kNone;
    if (finding.target == TargetContent::kNone) return steps;
    if (finding.bStaged) {
        // The new file never reached the target (or went back already). What
        // stands there is the old file, unless the old one was moved aside:
        // then someone put this there since (set aside, unless it is held).
        steps.bSetAsideFound = finding.bBackup && finding.target != TargetContent::kUnreadable;
        steps.bStays = finding.bBackup && finding.target == TargetContent::kUnreadable;
        return steps;
    }
    switch (finding.target) {
    case TargetContent::kNew:
        // The move happened. With its backup listed but gone (the staging
        // folder harmed), nothing can take the new file's place: it stays.
        steps.bTakeBackNew = !finding.bBackupListed || finding.bBackup;
        steps.bStays = !steps.bTakeBackNew;
        steps.bOldLost = steps.bStays;
        break;
    case TargetContent::kOther:
        // Neither the new file nor, when its backup is there, the old one:
        // the client or another program wrote it since the move. With the
        // backup listed but gone it may be the old file itself, never moved:
        // it stays.
        steps.bSetAsideFound = finding.bBackup || !finding.bBackupListed;
        break;
    case TargetContent::kUnreadable:
        // Held: it can neither be told nor moved. Its old file cannot go back.
        steps.bStays = true;
        break;
    case TargetContent::kNone:
        break;
    }
    return steps;
}

OldFileStep DecideOldFile(bool bBackup, bool bPlaceFree) {
    if (!bBackup) return OldFileStep::kNone;
    return bPlaceFree ? OldFileStep::kPutBack : OldFileStep::kSetAside;
}

RecoveryPlan PlanRecovery(const InstallLeftovers& found) {
    RecoveryPlan plan;
    plan.bResolve = found.journal == JournalState::kWhole;
    plan.bWait = found.journal == JournalState::kUnreadable;
    plan.bSetAside = found.journal == JournalState::kDamaged;
    // Only staged files that no journal lists may go: a journal's staging
    // folder holds the backups, the only copies of the files it replaced.
    // Without its journal, a staging folder's backups are the only copies of
    // old files (someone deleted the journal in the middle of the swaps):
    // they are set aside. Once committed, or with no backups at all, nothing
    // in it is needed.
    const bool bOrphan = found.bStaging && found.journal == JournalState::kNone;
    const bool bNeeded = found.bStagingBackups && !found.bStagingCommitMark;
    plan.bDiscardStaging = bOrphan && !bNeeded;
    plan.bKeepStaging = bOrphan && bNeeded;
    plan.bRemoveJournalTemp = found.bJournalTemp;
    plan.bRemoveLedgerCopy = found.bLedgerCopy;
    plan.bRemoveTempPackage = found.bTempPackage;
    return plan;
}
