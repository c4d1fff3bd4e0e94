#include "commit/InstallRecovery.h"

#include <windows.h>

#include <cstdio>

#include "base/FileOps.h"
#include "base/RunLog.h"
#include "commit/ClientFolder.h"
#include "base/InstallFiles.h"
#include "commit/InstallJournal.h"
#include "ledger/InstallNames.h"
#include "commit/InstallPlan.h"
#include "commit/PackageCommit.h"
#include "ledger/PackageLedger.h"

namespace {

void RemoveLeftover(const ClientFolder& folder, const std::wstring& path, const char* lpName, const char* lpWhat) {
    if (folder.Remove(path)) {
        runlog::Printf("recovery: %s removed (%s)", lpName, lpWhat);
    } else {
        runlog::Printf("recovery: %s could not be removed (%s)", lpName, lpWhat);
    }
}

// Moves the staging folder and then its journal into a new dated folder;
// nothing of them is deleted, for the backups may be the only copies of old
// files. The staging folder goes first: a kill or a failure between the two
// leaves a journal without staging (set aside by the next run), never staging
// without its journal (which would be discarded, backups and all).
bool SetAside(const ClientFolder& folder, const char* lpWhat) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    const std::string name = std::string(kSetAsideNamePrefix) + stamp;
    const std::wstring aside = folder.Own(name.c_str());
    if (!CreateFolderTree(aside)) return false;
    if (PathExists(folder.Staging()) && !folder.MoveAside(folder.Staging(), aside + L"\\staging")) return false;
    const std::wstring journal = folder.Own(kJournalFileName);
    if (!folder.MoveAside(journal, aside + L"\\journal")) return false;
    runlog::Printf("recovery: %s and its staging folder set aside as %s", lpWhat, name.c_str());
    return true;
}

RecoveryResult Resolve(const ClientFolder& folder, const InstallJournal& journal) {
    runlog::Printf("recovery: resolving an interrupted installation of %zu file(s)%s%s", journal.files.size(),
                   journal.bRecord ? ", package " : "", journal.bRecord ? journal.section.c_str() : "");
    CommitStats stats;
    const CommitResult result = FinishInstallation(folder, journal, true, stats);
    runlog::Printf("recovery: %llu moved, %llu already in place, %llu put back%s%s",
                   static_cast<unsigned long long>(stats.nMoved), static_cast<unsigned long long>(stats.nInPlace),
                   static_cast<unsigned long long>(stats.nPutBack), stats.detail.empty() ? "" : "; ",
                   stats.detail.c_str());
    switch (result) {
    case CommitResult::kDone:
        if (!stats.cleanDetail.empty()) runlog::Printf("recovery: %s", stats.cleanDetail.c_str());
        if (stats.bCommitted) {
            runlog::Write(journal.bRecord ? "recovery: installation already recorded, only cleaned up"
                                          : "recovery: every file already moved, only cleaned up");
        } else {
            runlog::Write(journal.bRecord ? "recovery: installation finished and recorded"
                                          : "recovery: installation finished");
        }
        return RecoveryResult::kRolledForward;
    case CommitResult::kRolledBack:
        if (!stats.cleanDetail.empty()) runlog::Printf("recovery: %s", stats.cleanDetail.c_str());
        runlog::Write("recovery: installation rolled back, every file as before; the package is offered again");
        return RecoveryResult::kRolledBack;
    case CommitResult::kNoWayBack:
        // The previous release's journal: no backups to go back with, and
        // files missing or changed to go forward with. Kept for support.
        if (SetAside(folder, "an install journal of the previous release that cannot be finished")) {
            return RecoveryResult::kClean;
        }
        runlog::Printf("recovery: it could not be set aside (Win32 error %lu); it stays for the next run",
                       static_cast<unsigned long>(::GetLastError()));
        return RecoveryResult::kWaiting;
    case CommitResult::kStuck:
        break;
    }
    if (stats.bBack) {
        runlog::Printf("recovery: the rollback could not be finished, the journal stays for the next run: %s",
                       stats.undoDetail.c_str());
    } else {
        runlog::Printf("recovery: the installation could not be finished, the journal stays for the next run: %s",
                       stats.detail.c_str());
    }
    return RecoveryResult::kWaiting;
}

}  // namespace

RecoveryResult RecoverInstallLeftovers(const std::string& clientDir, const std::function<bool()>& isClientRunning) {
    const ClientFolder folder = ClientFolder::FromAnsi(clientDir);
    if (!folder.IsValid()) return RecoveryResult::kClean;
    const std::wstring journalTemp = folder.Own(kJournalTempFileName);
    const std::wstring ledgerCopy = folder.Own(kLedgerCopyFileName);
    const std::wstring tempPackage = folder.Own(kTempPackageFileName);

    InstallLeftovers found;
    InstallJournal journal;
    DWORD dwJournalError = ERROR_SUCCESS;
    found.journal = ReadInstallJournal(folder, journal, &dwJournalError);
    found.bJournalTemp = PathExists(journalTemp);
    found.bStaging = PathExists(folder.Staging());
    found.bLedgerCopy = PathExists(ledgerCopy);
    found.bTempPackage = PathExists(tempPackage);
    const RecoveryPlan plan = PlanRecovery(found);

    if (plan.bResolve && isClientRunning()) {
        runlog::Printf("recovery: an interrupted installation (%zu files) waits, but the client is running",
                       journal.files.size());
        return RecoveryResult::kClientRunning;
    }
    if (plan.bRemoveTempPackage)
        RemoveLeftover(folder, tempPackage, kTempPackageFileName, "a package fetched by an interrupted run");
    if (plan.bRemoveJournalTemp)
        RemoveLeftover(folder, journalTemp, kJournalTempFileName, "a journal never finished");
    if (plan.bRemoveLedgerCopy)
        RemoveLeftover(folder, ledgerCopy, kLedgerCopyFileName, "a ledger update never moved into place");
    if (plan.bWait) {
        runlog::Printf("recovery: the install journal cannot be read, it is in use (Win32 error %lu); it stays "
                       "with its staging folder for the next run, and nothing is installed in this one",
                       static_cast<unsigned long>(dwJournalError));
        return RecoveryResult::kWaiting;
    }
    if (plan.bSetAside) {
        if (dwJournalError != ERROR_SUCCESS) {
            runlog::Printf("recovery: the install journal cannot be read (Win32 error %lu); taken for damaged",
                           static_cast<unsigned long>(dwJournalError));
        }
        if (!SetAside(folder, "a damaged install journal")) {
            runlog::Printf("recovery: a damaged install journal could not be set aside (Win32 error %lu); it stays "
                           "for the next run",
                           static_cast<unsigned long>(::GetLastError()));
            return RecoveryResult::kWaiting;
        }
    }
    if (plan.bDiscardStaging)
        RemoveLeftover(folder, folder.Staging(), kStagingFolderName, "staged files no journal lists");
    const unsigned nParts = RemoveStrayPartFiles(folder.Path());
    if (nParts > 0) runlog::Printf("recovery: %u stray part file(s) removed", nParts);
    if (!plan.bResolve) return RecoveryResult::kClean;
    return Resolve(folder, journal);
}
