#include "install/PackageCommit.h"

#include <unordered_set>
#include <vector>

#include "BuildConfig.h"
#include "base/Charset.h"
#include "base/FileOps.h"
#include "base/Handles.h"
#include "install/InstallFiles.h"
#include "install/InstallNames.h"
#include "install/LoggedName.h"
#include "service/PackageLedger.h"

namespace {

// The mark in the staging folder that a rollback has begun: written and
// flushed before the first undo, gone with the staging folder.
constexpr char kUndoMarkName[] = "undo";
constexpr char kUndoMarkTempName[] = "undo.tmp";
constexpr char kUndoMarkText[] = "rollback\n";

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
        for (size_t i = 0; i < m_journal.files.size(); ++i) {
            if (!m_staged[i]) {
                ++m_stats.nInPlace;
                continue;
            }
            if (!Swap(m_journal.files[i])) return false;
            ++m_stats.nMoved;
        }
        if (m_journal.bRecord && !RetryWhileBusy([&] {
                return WriteLedgerEntry(m_folder.Ansi(), m_journal.section, m_journal.digest);
            })) {
            return Problem(kLedgerFileName, "not written", ::GetLastError());
        }
        Clean();
        return true;
    }

    // Every swap taken back, in reverse order, then the folders the package
    // made and the files that stood in their way. False when a step fails:
    // the journal and the mark stay and the next run goes on going back.
    bool Back() {
        m_stats.bBack = true;
        m_pDetail = &m_stats.undoDetail;
        // The direction first: a kill from here on goes on going back.
        WriteFileWhole(m_folder.InStaging(kUndoMarkName), m_folder.InStaging(kUndoMarkTempName), kUndoMarkText);
        for (size_t i = m_journal.files.size(); i-- > 0;) {
            if (!Unswap(m_journal.files[i])) return false;
        }
        for (size_t i = m_journal.created.size(); i-- > 0;) {
            // A folder that holds something else now stays; a file put
            // back there below would fail and say so.
            RemoveEmptyFolders(m_folder.Join(m_journal.created[i]));
        }
        for (size_t i = m_journal.asides.size(); i-- > 0;) {
            const JournalAside& aside = m_journal.asides[i];
            const std::wstring backup = m_folder.InStaging(aside.backup);
            if (!PathExists(backup)) continue;
            if (!m_folder.PutBack(backup, m_folder.Join(aside.path))) {
                return Problem(aside.path, "not put back", ::GetLastError());
            }
            ++m_stats.nPutBack;
        }
        Clean();
        return true;
    }

private:
    // The target goes to its backup, the staged file to the target.
    bool Swap(const JournalFile& file) {
        const std::wstring target = m_folder.Join(file.target);
        if (!EnsureParent(file.target, target)) return Problem(file.target, "folder not created", ::GetLastError());
        // No look first: the rename itself says whether the target is there.
        // Gone means an interrupted run moved it aside already, or it went
        // since the check; an existing backup with a target still there is
        // the one case that must not be overwritten.
        if (!file.backup.empty() && !m_folder.MoveAside(target, m_folder.InStaging(file.backup))) {
            const DWORD dwError = ::GetLastError();
            if (dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND) {
                return Problem(file.target, "not moved aside", dwError);
            }
        }
        if (!m_folder.Place(m_folder.InStaging(file.staged), target)) {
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
    // discarded, and with the journal gone nothing in it is needed.
    void Clean() {
        const std::wstring journal = m_folder.Own(kJournalFileName);
        MakeReplaceable(journal);
        ::DeleteFileW(journal.c_str());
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
    if (!PathExists(path)) return JournalState::kNone;
    // Shared for reading only: a journal another process writes is in use.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.Get(), &size)) {
        if (pdwError) *pdwError = ::GetLastError();
        return JournalState::kUnreadable;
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
            if (pdwError) *pdwError = ::GetLastError();
            return JournalState::kUnreadable;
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
        if (bMark) stats.detail = "a rollback had begun";
        bForward = DecideDirection(bMark, !bMark && transaction.EveryFileWhole()) == Direction::kForward;
    }
    if (bForward && transaction.Forward()) return CommitResult::kDone;
    return transaction.Back() ? CommitResult::kRolledBack : CommitResult::kStuck;
}
