#include "commit/PackageCommit.h"

#include <unordered_set>
#include <vector>

#include "BuildConfig.h"
#include "base/Charset.h"
#include "base/FileOps.h"
#include "base/LoggedName.h"
#include "commit/InstallFiles.h"
#include "commit/SetAside.h"
#include "commit/TransactionMarks.h"
#include "ledger/InstallNames.h"
#include "ledger/PackageLedger.h"

namespace {

// Where the set-aside folder keeps what it holds: what someone wrote at a
// target since the move, and the old files whose place is held.
constexpr char kFoundFolder[] = "found/";
constexpr char kOldFolder[] = "old/";

// The size and CRC-32 of a file, a short-lived lock waited out.
StepResult ReadSizeAndCrc(const std::wstring& path, uint64_t& nSize, uint32_t& nCrc) {
    return RetryWhileBusy([&] { return FileSizeAndCrc(path, nSize, nCrc); });
}

enum class ForwardResult {
    kDone,                 // every file in place, recorded, cleaned
    kFailed,               // a step before the commit mark failed: the caller goes back
    kCommittedUnfinished,  // past the commit mark, the ledger entry could not be written: the journal stays
};

class Transaction {
public:
    Transaction(const ClientFolder& folder, const InstallJournal& journal, JournalOrigin origin, CommitStats& stats)
        : m_folder(folder),
          m_journal(journal),
          m_origin(origin),
          m_stats(stats),
          m_kept(folder, kKeptNamePrefix, origin == JournalOrigin::kEarlierRun ? "recovery" : "package"),
          m_staged(journal.files.size(), true) {}

    ~Transaction() {
        m_stats.keptFolder = m_kept.Name();
        m_stats.nKeptBytes = m_kept.Bytes();
    }

    // Where each listed file is now; false when one is missing or differs.
    bool EveryFileWhole() {
        for (size_t i = 0; i < m_journal.files.size(); ++i) {
            const JournalFile& file = m_journal.files[i];
            const std::wstring staged = m_folder.InStaging(file.staged);
            FileFinding finding;
            finding.bStaged = PathExists(staged);
            finding.bMatches = IsNewFile(finding.bStaged ? staged : m_folder.Join(file.target), file);
            m_staged[i] = finding.bStaged;
            if (DecideFileStep(finding) == FileStep::kDamaged) {
                Problem(file.target, "differs from the journal", ERROR_SUCCESS);
                return false;
            }
        }
        return true;
    }

    // Fills in which listed files are still staged; true when any is.
    bool AnyStaged() {
        bool bAny = false;
        for (size_t i = 0; i < m_journal.files.size(); ++i) {
            m_staged[i] = PathExists(m_folder.InStaging(m_journal.files[i].staged));
            bAny = bAny || m_staged[i];
        }
        return bAny;
    }

    // A transaction past its commit point: any file still staged is moved
    // (only a rollback begun in error by an earlier release can have taken
    // one back), the ledger entry written when it is missing, then the
    // clean-up. Nothing goes back.
    bool Settle() {
        if (!SwapStagedFiles()) return false;
        if (m_journal.bRecord && !LedgerHoldsPackage(m_folder.Plain(), m_journal.section, m_journal.digest)) {
            const StepResult written =
                RetryWhileBusy([&] { return WriteLedgerEntry(m_folder.Plain(), m_journal.section, m_journal.digest); });
            if (!written) {
                const DWORD dwError = written.dwError;
                if (!LedgerHoldsPackage(m_folder.Plain(), m_journal.section, m_journal.digest)) {
                    m_stats.ledger = LedgerWrite::kPending;
                    return Problem(kLedgerFileName, "not written", dwError);
                }
            }
            m_stats.ledger = LedgerWrite::kRecordedNow;
        }
        Clean(kCommitMarkName);
        return true;
    }

    // Every file still staged swapped into place, in the journal's order.
    // False at the first that fails.
    bool SwapStagedFiles() {
        for (size_t i = 0; i < m_journal.files.size(); ++i) {
            if (!m_staged[i]) {
                ++m_stats.nInPlace;
                continue;
            }
            if (!Swap(m_journal.files[i])) return false;
            ++m_stats.nMoved;
        }
        return true;
    }

    // Swap, commit, record, clean.
    ForwardResult Forward() {
        for (const JournalAside& aside : m_journal.asides) {
            const std::wstring path = m_folder.Join(aside.path);
            const std::wstring backup = m_folder.InStaging(aside.backup);
            // Taken already by an interrupted run, or the folder made since.
            if (PathExists(backup) || !PathExists(path) || IsFolder(path)) continue;
            if (!m_folder.MoveAside(path, backup)) {
                Problem(aside.path, "not moved aside", ::GetLastError());
                return ForwardResult::kFailed;
            }
        }
        for (const std::string& folder : m_journal.folders) {
            if (const StepResult made = CreateFolderTree(m_folder.Join(folder)); !made) {
                Problem(folder, "not created", made.dwError);
                return ForwardResult::kFailed;
            }
        }
        if (!SwapStagedFiles()) return ForwardResult::kFailed;
        return Commit();
    }

    // Every swap taken back, in reverse order, then the folders the package
    // made and the files that stood in their way. Every step is tried even
    // when an earlier one fails, and what cannot go back to its place is set
    // aside, so that the rollback ends: false only when something could be
    // neither put back nor set aside, or the mark could not be written; the
    // journal and the mark then stay and the next run goes on going back.
    bool Back() {
        m_stats.way = CommitWay::kWentBack;
        m_pDetail = &m_stats.undoDetail;
        // The direction first: a kill from here on goes on going back. Without
        // the mark a kill during the undo could be taken forward again over
        // half-restored files, so nothing is undone until it is on disk.
        if (const StepResult mark = WriteMark(m_folder, kUndoMarkName); !mark) {
            return Problem(kUndoMarkName, "rollback mark not written", mark.dwError);
        }
        bool bAll = true;
        for (size_t i = m_journal.files.size(); i-- > 0;) {
            if (!Unswap(m_journal.files[i])) bAll = false;
        }
        for (size_t i = m_journal.created.size(); i-- > 0;) {
            // A folder that still holds something (a file written there
            // since, or one that could not be taken back) stays, and with it
            // what it holds; the file that stood in its way is set aside.
            if (!RemoveEmptyFolders(m_folder.Join(m_journal.created[i]))) {
                ++m_stats.nFoldersKept;
                Mixed(m_journal.created[i], "a folder the package made stays: it holds files the journal does not name");
            }
        }
        for (size_t i = m_journal.asides.size(); i-- > 0;) {
            const JournalAside& aside = m_journal.asides[i];
            const std::wstring backup = m_folder.InStaging(aside.backup);
            const std::wstring path = m_folder.Join(aside.path);
            if (!RestoreOld(PathExists(backup), backup, path, aside.path)) bAll = false;
        }
        if (!bAll) return false;
        Clean(kUndoMarkName);
        return true;
    }

private:
    // The ledger copy, then the mark, then the copy over the ledger. A
    // failure before the mark goes back; from the mark on only forward.
    ForwardResult Commit() {
        const std::wstring& dir = m_folder.Plain();
        if (m_journal.bRecord) {
            const StepResult prepared =
                RetryWhileBusy([&] { return PrepareLedgerCopy(dir, m_journal.section, m_journal.digest); });
            if (!prepared) {
                Problem(kLedgerFileName, "not written", prepared.dwError);
                return ForwardResult::kFailed;
            }
        }
        if (const StepResult mark = WriteMark(m_folder, kCommitMarkName); !mark) {
            ::DeleteFileW(m_folder.Own(kLedgerCopyFileName).c_str());
            Problem(kCommitMarkName, "commit mark not written", mark.dwError);
            return ForwardResult::kFailed;
        }
        m_stats.way = CommitWay::kCommittedNow;
        const StepResult replaced =
            m_journal.bRecord ? RetryWhileBusy([&] { return ReplaceLedgerWithCopy(dir); }) : StepResult::Done();
        if (!replaced) {
            // A write-through flush that failed after the rename has still
            // recorded the package.
            const DWORD dwError = replaced.dwError;
            if (!LedgerHoldsPackage(dir, m_journal.section, m_journal.digest)) {
                m_stats.ledger = LedgerWrite::kPending;
                Problem(kLedgerFileName, "not written", dwError);
                return ForwardResult::kCommittedUnfinished;
            }
        }
        Clean(kCommitMarkName);
        return ForwardResult::kDone;
    }

    // Whether the file at path has the journal's size and CRC-32.
    static bool IsNewFile(const std::wstring& path, const JournalFile& file) {
        // A folder opens for reading with access denied, which is no lock to wait out.
        if (IsFolder(path)) return false;
        uint64_t nSize = 0;
        uint32_t nCrc = 0;
        return ReadSizeAndCrc(path, nSize, nCrc) && nSize == file.nSize && nCrc == file.nCrc;
    }

    // What stands at a target that is there. This run's own rollback knows:
    // what it moved there is the new file. After an earlier run the client
    // or another program may have written it since: its size and CRC say.
    TargetContent LookAtTarget(const std::wstring& target, const JournalFile& file) {
        if (m_origin == JournalOrigin::kThisRun) return TargetContent::kNew;
        if (IsFolder(target)) return TargetContent::kOther;
        uint64_t nSize = 0;
        uint32_t nCrc = 0;
        if (const StepResult read = ReadSizeAndCrc(target, nSize, nCrc); !read) {
            return IsBusyError(read.dwError) ? TargetContent::kUnreadable : TargetContent::kOther;
        }
        return nSize == file.nSize && nCrc == file.nCrc ? TargetContent::kNew : TargetContent::kOther;
    }

    // The target goes to its backup, the staged file to the target.
    bool Swap(const JournalFile& file) {
        const std::wstring target = m_folder.Join(file.target);
        if (const StepResult made = EnsureParent(file.target, target); !made) {
            return Problem(file.target, "folder not created", made.dwError);
        }
        // No look first: the rename itself says whether the target is there.
        // Gone with its backup there means an interrupted run moved it aside
        // already. Gone without a backup means it went since the check: a new
        // file placed there could not be told from the old one when going
        // back (no backup to put back), so that goes back before placing.
        if (!file.backup.empty()) {
            const std::wstring backup = m_folder.InStaging(file.backup);
            if (!m_folder.MoveAside(target, backup)) {
                const DWORD dwError = ::GetLastError();
                const bool bGone = dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
                if (!bGone) return Problem(file.target, "not moved aside", dwError);
                if (!PathExists(backup)) return Problem(file.target, "gone since the check", dwError);
            }
        }
        // A journal of the previous release lists no backups: its targets are
        // replaced in place, as that release did.
        const std::wstring staged = m_folder.InStaging(file.staged);
        if (!(m_journal.bForwardOnly ? m_folder.PutBack(staged, target) : m_folder.Place(staged, target))) {
            return Problem(file.target, "not moved into place", ::GetLastError());
        }
        return true;
    }

    // One file back as far as it goes: false only when its old file could be
    // neither put back nor set aside (it is still in the staging folder).
    bool Unswap(const JournalFile& file) {
        const std::wstring staged = m_folder.InStaging(file.staged);
        const std::wstring target = m_folder.Join(file.target);
        const std::wstring backup = file.backup.empty() ? std::wstring() : m_folder.InStaging(file.backup);
        UndoFinding finding;
        finding.bStaged = PathExists(staged);
        finding.target = PathExists(target) ? LookAtTarget(target, file) : TargetContent::kNone;
        finding.bBackupListed = !file.backup.empty();
        finding.bBackup = finding.bBackupListed && PathExists(backup);
        const UndoSteps steps = DecideUndo(finding);
        // The old file goes back only to a free place (RestoreOld looks).
        if (steps.bTakeBackNew) {
            if (const StepResult taken = TakeBack(target, staged); !taken) {
                ++m_stats.nStays;
                Mixed(file.target, "the new file could not be taken back", taken.dwError);
            }
        }
        if (steps.bSetAsideFound) {
            const StepResult kept =
                m_kept.Keep(target, kFoundFolder + file.target,
                            "written since the package moved its file there, neither the old nor the new file");
            if (kept) {
                ++m_stats.nFoundSetAside;
            } else {
                ++m_stats.nStays;
                Mixed(file.target, "a file written there since could not be set aside", kept.dwError);
            }
        }
        if (steps.bStays) {
            ++m_stats.nStays;
            Mixed(file.target, finding.target == TargetContent::kUnreadable ? "held by another program"
                                                                           : "its old file is gone: the new one stays");
        }
        if (steps.bOldLost && !steps.bStays) {
            ++m_stats.nOldLost;
            Mixed(file.target, "its old file is gone with its backup");
        }
        return RestoreOld(finding.bBackup, backup, target, file.target);
    }

    // An old file back to its place when that is free; otherwise, or when
    // the rename fails, set aside. False when it is neither.
    bool RestoreOld(bool bBackup, const std::wstring& backup, const std::wstring& place, const std::string& name) {
        switch (DecideOldFile(bBackup, !PathExists(place))) {
        case OldFileStep::kNone:
            return true;
        case OldFileStep::kPutBack:
            if (PutBackOld(backup, place)) {
                ++m_stats.nPutBack;
                return true;
            }
            break;
        case OldFileStep::kSetAside:
            break;
        }
        const StepResult kept =
            m_kept.Keep(backup, kOldFolder + name, "the old file, whose place is held by what could not go back");
        if (!kept) return Problem(name, "old file neither put back nor set aside", kept.dwError);
        ++m_stats.nOldSetAside;
        Mixed(name, "the old file is set aside");
        return true;
    }

    // Never over anything: the place was found free. Its folder is made
    // again if someone removed it.
    bool PutBackOld(const std::wstring& backup, const std::wstring& place) {
        if (m_folder.MoveAside(backup, place)) return true;
        if (::GetLastError() != ERROR_PATH_NOT_FOUND) return false;
        return CreateFolderTree(place.substr(0, place.rfind(L'\\'))) && m_folder.MoveAside(backup, place);
    }

    // The new file back into the staging folder, its folder made again if
    // something removed it.
    StepResult TakeBack(const std::wstring& target, const std::wstring& staged) {
        if (m_folder.MoveAside(target, staged)) return StepResult::Done();
        const StepResult failed = StepResult::FailedNow();
        if (failed.dwError != ERROR_PATH_NOT_FOUND) return failed;
        if (const StepResult made = CreateFolderTree(staged.substr(0, staged.rfind(L'\\'))); !made) return made;
        return m_folder.MoveAside(target, staged) ? StepResult::Done() : StepResult::FailedNow();
    }

    // The folder of a target, made (or found) once per transaction.
    StepResult EnsureParent(const std::string& name, const std::wstring& target) {
        const size_t nSlash = name.find_last_of("/\\");
        if (nSlash == std::string::npos) return StepResult::Done();
        const std::string parent = name.substr(0, nSlash);
        if (m_parents.count(parent)) return StepResult::Done();
        if (const StepResult made = CreateFolderTree(target.substr(0, target.rfind(L'\\'))); !made) return made;
        m_parents.insert(parent);
        return StepResult::Done();
    }

    // The journal goes first: a staging folder without a journal is
    // discarded, and with the journal gone nothing in it is needed. A journal
    // that cannot be deleted keeps its staging folder (the backups) with it;
    // the next run finds the transaction finished and only cleans. The mark
    // goes last.
    void Clean(const char* lpMarkLast) {
        const std::wstring journal = m_folder.Own(kJournalFileName);
        MakeReplaceable(journal);
        DWORD dwDeleteError = ERROR_SUCCESS;
        const bool bGone = RetryWhileBusy([&] {
            if (::DeleteFileW(journal.c_str())) return true;
            dwDeleteError = ::GetLastError();
            return dwDeleteError == ERROR_FILE_NOT_FOUND;
        });
        if (!bGone) {
            m_stats.cleanDetail = "the install journal could not be deleted (Win32 error " +
                                  std::to_string(dwDeleteError) + "); it stays with its staging folder";
            return;
        }
        if (const StepResult removed = RemoveStaging(m_folder, lpMarkLast); !removed) {
            m_stats.cleanDetail = "the staging folder could not be removed (Win32 error " +
                                  std::to_string(removed.dwError) + "); a later run removes it";
        }
    }

    bool Problem(const std::string& name, const char* lpWhat, DWORD dwError) {
        if (m_pDetail->empty()) {
            *m_pDetail = ShortenedForLog(name) + ": " + lpWhat;
            if (dwError != ERROR_SUCCESS) *m_pDetail += " (Win32 error " + std::to_string(dwError) + ")";
        }
        return false;
    }

    // The first target going back leaves other than it was.
    void Mixed(const std::string& name, const char* lpWhy, DWORD dwError = ERROR_SUCCESS) {
        if (!m_stats.mixedDetail.empty()) return;
        m_stats.mixedDetail = ShortenedForLog(name) + ": " + lpWhy;
        if (dwError != ERROR_SUCCESS) m_stats.mixedDetail += " (Win32 error " + std::to_string(dwError) + ")";
    }

    const ClientFolder& m_folder;
    const InstallJournal& m_journal;
    const JournalOrigin m_origin;
    CommitStats& m_stats;
    SetAsideFolder m_kept;
    std::string* m_pDetail = &m_stats.detail;  // where the first problem of this direction goes
    std::vector<bool> m_staged;  // per file: still in the staging folder
    std::unordered_set<std::string> m_parents;
};

}  // namespace

CommitResult FinishInstallation(const ClientFolder& folder, const InstallJournal& journal, JournalOrigin origin,
                                CommitStats& stats) {
    Transaction transaction(folder, journal, origin, stats);
    bool bForward = true;
    if (origin == JournalOrigin::kEarlierRun) {
        const bool bMark = HasMark(folder, kUndoMarkName);
        CommitFinding commit;
        commit.bCommitMarked = journal.bCommitMarked;
        commit.bCommitMark = HasMark(folder, kCommitMarkName);
        commit.bRecord = journal.bRecord;
        commit.bUndoMark = bMark;
        commit.bAnyStaged = transaction.AnyStaged();
        // The ledger is asked only when the mark cannot answer.
        if (journal.bRecord && !commit.bCommitMark) {
            commit.bLedgerReadable = LedgerCanBeRead(folder.Plain());
            commit.bLedgerHoldsEntry =
                commit.bLedgerReadable && LedgerHoldsPackage(folder.Plain(), journal.section, journal.digest);
        }
        switch (DecideCommit(commit)) {
        case CommitState::kCommitted:
            stats.way = CommitWay::kFoundCommitted;
            return transaction.Settle() ? CommitResult::kDone : CommitResult::kStuck;
        case CommitState::kUnknown:
            // Only a journal of the release before the commit mark gets here.
            stats.detail = "update.ini cannot be read, and the journal has no commit mark: whether the package "
                           "was recorded cannot be told now";
            return CommitResult::kStuck;
        case CommitState::kOpen:
            break;
        }
        if (bMark) stats.detail = "a rollback had begun";
        bForward = DecideDirection(bMark, !bMark && transaction.EveryFileWhole()) == Direction::kForward;
    }
    if (bForward) {
        switch (transaction.Forward()) {
        case ForwardResult::kDone:
            return CommitResult::kDone;
        case ForwardResult::kCommittedUnfinished:
            return CommitResult::kStuck;
        case ForwardResult::kFailed:
            break;
        }
    }
    // No backups: going back would take the new files away and leave nothing.
    if (journal.bForwardOnly) return bForward ? CommitResult::kStuck : CommitResult::kNoWayBack;
    return transaction.Back() ? CommitResult::kRolledBack : CommitResult::kStuck;
}
