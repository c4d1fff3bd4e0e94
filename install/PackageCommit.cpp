#include "install/PackageCommit.h"

#include <windows.h>

#include <unordered_set>

#include "base/Charset.h"
#include "base/FileOps.h"
#include "base/LongPath.h"
#include "install/InstallFiles.h"
#include "install/InstallNames.h"
#include "install/InstallPlan.h"
#include "install/PackageStage.h"
#include "service/PackageLedger.h"

namespace {

// A journal lists a few lines per file; anything larger is not one of ours.
constexpr size_t kMaxJournalBytes = 64u * 1024 * 1024;

std::wstring JournalPathOf(const std::wstring& clientFolder) {
    return clientFolder + L"\\" + Utf8ToWide(kJournalFileName);
}

void NoteProblem(CommitStats& stats, const std::string& target, const char* lpWhat) {
    if (!stats.detail.empty()) return;
    stats.detail = target + ": " + lpWhat + " (Win32 error " + std::to_string(::GetLastError()) + ")";
}

FileFinding Find(const std::wstring& staged, const std::wstring& target, const JournalFile& file, bool bVerify) {
    FileFinding finding;
    if (!bVerify) {
        // Just staged by this run, each checked as it was unpacked.
        finding.bStaged = true;
        finding.bMatches = true;
        return finding;
    }
    finding.bStaged = PathExists(staged);
    const std::wstring& where = finding.bStaged ? staged : target;
    uint64_t nSize = 0;
    uint32_t nCrc = 0;
    finding.bMatches = FileSizeAndCrc(where, nSize, nCrc) && nSize == file.nSize && nCrc == file.nCrc;
    return finding;
}

enum class PlaceResult { kPlaced, kBlocked, kFailed };

// The folders of the targets, each made (or found) once per roll-forward.
class FolderCache {
public:
    bool Ensure(const std::wstring& clientFolder, const std::string& target) {
        const size_t nSlash = target.find_last_of("/\\");
        if (nSlash == std::string::npos) return true;
        const std::string parent = target.substr(0, nSlash);
        if (m_known.count(parent)) return true;
        if (!EnsureFolders(clientFolder, parent, true)) return false;
        m_known.insert(parent);
        return true;
    }

private:
    std::unordered_set<std::string> m_known;
};

// Moves a staged file over its target. An empty folder or any file in the
// way goes first, a read-only file included; a non-empty folder blocks it.
PlaceResult Place(const std::wstring& clientFolder, const std::wstring& staged, const std::wstring& target,
                  const JournalFile& file, FolderCache& folders) {
    if (!folders.Ensure(clientFolder, file.target)) return PlaceResult::kFailed;
    // Same volume: a rename, so a kill leaves the old file or the new one.
    // Most targets are new or plain files: the first try is the only call.
    if (::MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return PlaceResult::kPlaced;
    const DWORD dwAttributes = ::GetFileAttributesW(target.c_str());
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!IsEmptyFolder(target)) return PlaceResult::kBlocked;
        if (!MakeReplaceable(target) || !::RemoveDirectoryW(target.c_str())) return PlaceResult::kFailed;
    } else if (dwAttributes != INVALID_FILE_ATTRIBUTES && !MakeReplaceable(target)) {
        return PlaceResult::kFailed;
    }
    return ::MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? PlaceResult::kPlaced
                                                                                    : PlaceResult::kFailed;
}

}  // namespace

bool WriteInstallJournal(const std::wstring& clientFolder, const InstallJournal& journal) {
    return WriteFileWhole(JournalPathOf(clientFolder), clientFolder + L"\\" + Utf8ToWide(kJournalTempFileName),
                          FormatJournal(journal));
}

bool ReadInstallJournal(const std::wstring& clientFolder, InstallJournal& journal, bool* pbWhole) {
    const std::wstring path = JournalPathOf(clientFolder);
    if (!PathExists(path)) return false;
    std::string text;
    const bool bWhole = ReadSmallFile(path, kMaxJournalBytes, text) && ParseJournal(text, journal);
    if (pbWhole) *pbWhole = bWhole;
    return true;
}

CommitResult RollForward(const std::string& clientDir, const std::wstring& clientFolder, const InstallJournal& journal,
                         bool bVerify, CommitStats& stats) {
    const std::wstring staging = StagingFolderOf(clientFolder);
    FolderCache folders;
    for (const std::string& folder : journal.folders) {
        if (!EnsureFolders(clientFolder, folder, true)) {
            NoteProblem(stats, folder, "folder not created");
            return CommitResult::kUnfinished;
        }
    }
    for (const JournalFile& file : journal.files) {
        const std::wstring staged = JoinRelativeUtf8(staging, file.staged);
        const std::wstring target = JoinRelativeUtf8(clientFolder, file.target);
        switch (DecideFileStep(Find(staged, target, file, bVerify))) {
        case FileStep::kInPlace:
            ++stats.nInPlace;
            continue;
        case FileStep::kDamaged:
            ++stats.nDamaged;
            NoteProblem(stats, file.target, "differs from the journal");
            continue;
        case FileStep::kMove:
            break;
        }
        const PlaceResult placed = Place(clientFolder, staged, target, file, folders);
        if (placed == PlaceResult::kFailed) {
            NoteProblem(stats, file.target, "not moved into place");
            return CommitResult::kUnfinished;
        }
        if (placed == PlaceResult::kBlocked) {
            ++stats.nDamaged;
            NoteProblem(stats, file.target, "a folder that is not empty is in the way");
            continue;
        }
        ++stats.nMoved;
    }
    const bool bRecord = journal.bRecord && stats.nDamaged == 0;
    if (bRecord && !WriteLedgerEntry(clientDir, journal.section, journal.digest)) {
        NoteProblem(stats, kLedgerFileName, "not written");
        return CommitResult::kUnfinished;
    }
    // The journal goes first: staged files without a journal are discarded.
    const std::wstring journalPath = JournalPathOf(clientFolder);
    MakeReplaceable(journalPath);
    ::DeleteFileW(journalPath.c_str());
    RemoveTree(staging);
    return stats.nDamaged == 0 ? CommitResult::kDone : CommitResult::kNotRecorded;
}
