#include "commit/PackageCommit.h"

#include <unordered_set>
#include <vector>

#include "BuildConfig.h"
#include "base/Charset.h"
#include "base/FileOps.h"
#include "base/Handles.h"
#include "base/InstallFiles.h"
#include "ledger/InstallNames.h"
#include "base/LoggedName.h"
#include "ledger/PackageLedger.h"

namespace {

// The mark in the staging folder that a rollback has begun: written and
// flushed before the first undo, gone with the staging folder.
constexpr char kUndoMarkName[] = "undo";
constexpr char kUndoMarkTempName[] = "undo.tmp";
constexpr char kUndoMarkText[] = "rollback\n";

// A journal held by another process: the only reason to leave it for a
// later run rather than take it for damaged.
bool IsInUse(DWORD dwError) { return dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_LOCK_VIOLATION; }

bool HasUndoMark(const ClientFolder& folder) { return PathExists(folder.InStaging(kUndoMarkName)); }

class Transaction {
public:
    Transaction(const ClientFolder& folder, const InstallJournal& journal, CommitStats& stats)
        : m_folder(folder), m_journal(journal), m_stats(stats), m_staged(journal.files.size(), true) {}

    // Where each listed file is now; false when one is missing or differs.
    bool EveryFileWhole() {
        for (size_t i = 0; i < m_journal.files.size(); ++i) {
            const JournalFile& file = m_journal.files[i];
            const std::wstring staged = m_folder.InStaging(file.staged);
            FileFinding finding;
            finding.bStaged = PathExists(staged);
            uint64_t nSize = 0;
            uint32_t nCrc = 0;
            finding.bMatches = FileSizeAndCrc(finding.bStaged ? staged : m_folder.Join(file.target), nSize, nCrc) &&
                               nSize == file.nSize && nCrc == file.nCrc;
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
    // (only a rollback begun in error can have taken one back), then the
    // clean-up. The ledger is not written again, and nothing goes back.
    bool Settle() {
        if (!SwapStagedFiles()) return false;
        Clean();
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

    // Swap, record, clean. False at the first step that fails: the caller goes back.
    bool Forward() {
        for (const JournalAside& aside : m_journal.asides) {
            const std::wstring path = m_folder.Join(aside.path);
            const std::wstring backup = m_folder.InStaging(aside.backup);
            // Taken already by an interrupted run, or the folder made since.
            if (PathExists(backup) || !PathExists(path) || IsFolder(path)) continue;
            if (!m_folder.MoveAside(path, backup)) return Problem(aside.path, "not moved aside", ::GetLastError());
        }
        for (const std::string& folder : m_journal.folders) {
            if (!CreateFolderTree(m_folder.Join(folder))) return Problem(folder, "not created", ::GetLastError());
        }
        if (!SwapStagedFiles()) return false;
        if (m_journal.bRecord && !RetryWhileBusy([&] {
                return WriteLedgerEntry(m_folder.Ansi(), m_journal.section, m_journal.digest);
            })) {
            // The write is the commit point: one reported failed after its
            // rename (a write-through flush that failed) has still recorded
            // the package, and going back would leave the entry over old files.
            const DWORD dwError = ::GetLastError();
            if (!LedgerHoldsPackage(m_folder.Ansi(), m_journal.section, m_journal.digest)) {
                return Problem(kLedgerFileName, "not written", dwError);
            }
        }
        Clean();
        return true;
    }

    // Every swap taken back, in reverse order, then the folders the package
    // made and the files that stood in their way. Every step is tried even
    // when an earlier one fails, so that one held file keeps as little as
    // possible new. False when any step fails: the journal and the mark stay
    // and the next run goes on going back.
    bool Back() {
        m_stats.bBack = true;
        m_pDetail = &m_stats.undoDetail;
        // The direction first: a kill from here on goes on going back. Without
        // the mark a kill during the undo could be taken forward again over
        // half-restored files, so nothing is undone until it is on disk.
        if (!WriteFileWhole(m_folder.InStaging(kUndoMarkName), m_folder.InStaging(kUndoMarkTempName), kUndoMarkText)) {
            return Problem(kUndoMarkName, "rollback mark not written", ::GetLastError());
        }
        bool bAll = true;
        for (size_t i = m_journal.files.size(); i-- > 0;) {
            if (!Unswap(m_journal.files[i])) bAll = false;
        }
        for (size_t i = m_journal.created.size(); i-- > 0;) {
            // A folder that still holds something (a file not taken back,
            // or one written there since) keeps the rollback unfinished.
            if (!RemoveEmptyFolders(m_folder.Join(m_journal.created[i]))) {
                bAll = Problem(m_journal.created[i], "folder not removed", ::GetLastError());
            }
        }
        for (size_t i = m_journal.asides.size(); i-- > 0;) {
            const JournalAside& aside = m_journal.asides[i];
            const std::wstring backup = m_folder.InStaging(aside.backup);
            if (!PathExists(backup)) continue;
            if (!m_folder.PutBack(backup, m_folder.Join(aside.path))) {
                bAll = Problem(aside.path, "not put back", ::GetLastError());
                continue;
            }
            ++m_stats.nPutBack;
        }
        if (bAll) Clean();
        return bAll;
    }

private:
    // The target goes to its backup, the staged file to the target.
    bool Swap(const JournalFile& file) {
        const std::wstring target = m_folder.Join(file.target);
        if (!EnsureParent(file.target, target)) return Problem(file.target, "folder not created", ::GetLastError());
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

    bool Unswap(const JournalFile& file) {
        const std::wstring staged = m_folder.InStaging(file.staged);
        const std::wstring target = m_folder.Join(file.target);
        const std::wstring backup = file.backup.empty() ? std::wstring() : m_folder.InStaging(file.backup);
        UndoFinding finding;
        finding.bStaged = PathExists(staged);
        finding.bTarget = PathExists(target);
        finding.bBackupListed = !file.backup.empty();
        finding.bBackup = finding.bBackupListed && PathExists(backup);
        const UndoSteps steps = DecideUndo(finding);
        if (steps.bTakeBackNew && !TakeBack(target, staged)) {
            return Problem(file.target, "not taken back", ::GetLastError());
        }
        if (steps.bPutBackOld) {
            if (!m_folder.PutBack(backup, target)) return Problem(file.target, "not put back", ::GetLastError());
            ++m_stats.nPutBack;
        }
        return true;
    }

    // The new file back into the staging folder, its folder made again if
    // something removed it.
    bool TakeBack(const std::wstring& target, const std::wstring& staged) {
        if (m_folder.MoveAside(target, staged)) return true;
        if (::GetLastError() != ERROR_PATH_NOT_FOUND) return false;
        return CreateFolderTree(staged.substr(0, staged.rfind(L'\\'))) && m_folder.MoveAside(target, staged);
    }

    // The folder of a target, made (or found) once per transaction.
    bool EnsureParent(const std::string& name, const std::wstring& target) {
        const size_t nSlash = name.find_last_of("/\\");
        if (nSlash == std::string::npos) return true;
        const std::string parent = name.substr(0, nSlash);
        if (m_parents.count(parent)) return true;
        if (!CreateFolderTree(target.substr(0, target.rfind(L'\\')))) return false;
        m_parents.insert(parent);
        return true;
    }

    // The journal goes first: a staging folder without a journal is
    // discarded, and with the journal gone nothing in it is needed. A journal
    // that cannot be deleted keeps its staging folder (the backups) with it;
    // the next run finds the transaction finished and only cleans.
    void Clean() {
        const std::wstring journal = m_folder.Own(kJournalFileName);
        MakeReplaceable(journal);
        const DWORD dwError = ::DeleteFileW(journal.c_str()) ? ERROR_SUCCESS : ::GetLastError();
        if (dwError != ERROR_SUCCESS && dwError != ERROR_FILE_NOT_FOUND) {
            m_stats.cleanDetail = "the install journal could not be deleted (Win32 error " + std::to_string(dwError) +
                                  "); it stays with its staging folder";
            return;
        }
        m_folder.Remove(m_folder.Staging());
    }

    bool Problem(const std::string& name, const char* lpWhat, DWORD dwError) {
        if (m_pDetail->empty()) {
            *m_pDetail = ShortenedForLog(name) + ": " + lpWhat;
            if (dwError != ERROR_SUCCESS) *m_pDetail += " (Win32 error " + std::to_string(dwError) + ")";
        }
        return false;
    }

    const ClientFolder& m_folder;
    const InstallJournal& m_journal;
    CommitStats& m_stats;
    std::string* m_pDetail = &m_stats.detail;  // where the first problem of this direction goes
    std::vector<bool> m_staged;  // per file: still in the staging folder
    std::unordered_set<std::string> m_parents;
};

}  // namespace

uint64_t MaxJournalBytes() {
    return JournalByteCap(build_config::kMaxPackageEntries, build_config::kMaxEntryNameBytes);
}

bool WriteInstallJournal(const ClientFolder& folder, const InstallJournal& journal) {
    const std::string text = FormatJournal(journal);
    if (text.size() > MaxJournalBytes()) return false;
    return WriteFileWhole(folder.Own(kJournalFileName), folder.Own(kJournalTempFileName), text);
}

JournalState ReadInstallJournal(const ClientFolder& folder, InstallJournal& journal, DWORD* pdwError) {
    const std::wstring path = folder.Own(kJournalFileName);
    // Only "not there" means no journal: any other failure to look (access
    // denied, an I/O error) would discard the staging folder with its backups.
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD dwError = ::GetLastError();
        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) return JournalState::kNone;
    }
    // Shared for reading only: a journal another process writes is in use.
    // Only that waits for a later run, after a short wait here; any other
    // failure to read it is damage, and it is set aside.
    UniqueHandle file;
    DWORD dwOpenError = ERROR_SUCCESS;
    RetryWhileBusy([&] {
        file = UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        dwOpenError = file ? ERROR_SUCCESS : ::GetLastError();
        ::SetLastError(dwOpenError);
        return static_cast<bool>(file);
    });
    if (!file) {
        if (pdwError) *pdwError = dwOpenError;
        return IsInUse(dwOpenError) ? JournalState::kUnreadable : JournalState::kDamaged;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) {
        if (pdwError) *pdwError = ::GetLastError();
        return JournalState::kDamaged;
    }
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > MaxJournalBytes()) return JournalState::kDamaged;
    std::string text(static_cast<size_t>(size.QuadPart), '\0');
    size_t nDone = 0;
    while (nDone < text.size()) {
        constexpr size_t kReadChunk = 1 << 20;
        const size_t nLeft = text.size() - nDone;
        DWORD dwRead = 0;
        if (!::ReadFile(file.Get(), &text[nDone], static_cast<DWORD>(nLeft < kReadChunk ? nLeft : kReadChunk),
                        &dwRead, nullptr) ||
            dwRead == 0) {
            // A lock on a byte range reads as a lock violation: in use.
            const DWORD dwError = ::GetLastError();
            if (pdwError) *pdwError = dwError;
            return IsInUse(dwError) ? JournalState::kUnreadable : JournalState::kDamaged;
        }
        nDone += dwRead;
    }
    return ParseJournal(text, journal) ? JournalState::kWhole : JournalState::kDamaged;
}

CommitResult FinishInstallation(const ClientFolder& folder, const InstallJournal& journal, bool bVerify,
                                CommitStats& stats) {
    Transaction transaction(folder, journal, stats);
    bool bForward = true;
    if (bVerify) {
        const bool bMark = HasUndoMark(folder);
        CommitFinding commit;
        commit.bRecord = journal.bRecord;
        commit.bUndoMark = bMark;
        commit.bAnyStaged = transaction.AnyStaged();
        commit.bLedgerHoldsEntry = journal.bRecord && LedgerHoldsPackage(folder.Ansi(), journal.section, journal.digest);
        if (IsCommitted(commit)) {
            stats.bCommitted = true;
            return transaction.Settle() ? CommitResult::kDone : CommitResult::kStuck;
        }
        if (bMark) stats.detail = "a rollback had begun";
        bForward = DecideDirection(bMark, !bMark && transaction.EveryFileWhole()) == Direction::kForward;
    }
    if (bForward && transaction.Forward()) return CommitResult::kDone;
    // No backups: going back would take the new files away and leave nothing.
    if (journal.bForwardOnly) return bForward ? CommitResult::kStuck : CommitResult::kNoWayBack;
    return transaction.Back() ? CommitResult::kRolledBack : CommitResult::kStuck;
}
