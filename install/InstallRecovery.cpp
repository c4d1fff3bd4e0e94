#include "install/InstallRecovery.h"

#include "base/Charset.h"
#include "base/FileOps.h"
#include "base/LongPath.h"
#include "base/RunLog.h"
#include "install/InstallFiles.h"
#include "install/InstallJournal.h"
#include "install/InstallNames.h"
#include "install/InstallPlan.h"
#include "install/PackageCommit.h"
#include "install/PackageStage.h"
#include "service/PackageLedger.h"

namespace {

void RemoveLeftover(const std::wstring& path, const char* lpName, const char* lpWhat) {
    if (RemoveTree(path)) {
        runlog::Printf("recovery: %s removed (%s)", lpName, lpWhat);
    } else {
        runlog::Printf("recovery: %s could not be removed (%s)", lpName, lpWhat);
    }
}

}  // namespace

RecoveryResult RecoverInstallLeftovers(const std::string& clientDir, const std::function<bool()>& isClientRunning) {
    const std::wstring folder = LongFullPath(clientDir);
    if (folder.empty()) return RecoveryResult::kClean;
    const std::wstring staging = StagingFolderOf(folder);
    const std::wstring journalTemp = folder + L"\\" + Utf8ToWide(kJournalTempFileName);
    const std::wstring journalPath = folder + L"\\" + Utf8ToWide(kJournalFileName);
    const std::wstring ledgerCopy = folder + L"\\" + Utf8ToWide(kLedgerCopyFileName);
    const std::wstring tempPackage = folder + L"\\" + Utf8ToWide(kTempPackageFileName);

    InstallLeftovers found;
    InstallJournal journal;
    found.bJournal = ReadInstallJournal(folder, journal, &found.bJournalWhole);
    found.bJournalTemp = PathExists(journalTemp);
    found.bStaging = PathExists(staging);
    found.bLedgerCopy = PathExists(ledgerCopy);
    found.bTempPackage = PathExists(tempPackage);
    const RecoveryPlan plan = PlanRecovery(found);

    if (plan.bRollForward && isClientRunning()) {
        runlog::Printf("recovery: an interrupted installation (%zu files) waits, but the client is running",
                       journal.files.size());
        return RecoveryResult::kClientRunning;
    }
    if (plan.bRemoveTempPackage)
        RemoveLeftover(tempPackage, kTempPackageFileName, "a package fetched by an interrupted run");
    if (plan.bRemoveJournalTemp) RemoveLeftover(journalTemp, kJournalTempFileName, "a journal never finished");
    if (plan.bRemoveJournal) RemoveLeftover(journalPath, kJournalFileName, "a journal that is not whole");
    if (plan.bDiscardStaging) RemoveLeftover(staging, kStagingFolderName, "staged files no whole journal lists");
    if (plan.bRemoveLedgerCopy)
        RemoveLeftover(ledgerCopy, kLedgerCopyFileName, "a ledger update never moved into place");
    const unsigned nParts = RemoveStrayPartFiles(folder);
    if (nParts > 0) runlog::Printf("recovery: %u stray part file(s) removed", nParts);
    if (!plan.bRollForward) return RecoveryResult::kClean;

    runlog::Printf("recovery: finishing an interrupted installation of %zu file(s)%s%s", journal.files.size(),
                   journal.bRecord ? ", package " : "", journal.bRecord ? journal.section.c_str() : "");
    CommitStats stats;
    const CommitResult result = RollForward(clientDir, folder, journal, true, stats);
    runlog::Printf("recovery: %llu moved, %llu already in place, %llu differing%s%s",
                   static_cast<unsigned long long>(stats.nMoved), static_cast<unsigned long long>(stats.nInPlace),
                   static_cast<unsigned long long>(stats.nDamaged), stats.detail.empty() ? "" : "; ",
                   stats.detail.c_str());
    switch (result) {
    case CommitResult::kDone:
        runlog::Write(journal.bRecord ? "recovery: installation finished and recorded"
                                      : "recovery: installation finished");
        return RecoveryResult::kRolledForward;
    case CommitResult::kNotRecorded:
        runlog::Write("recovery: installation finished but not recorded; the package is fetched again");
        return RecoveryResult::kNotRecorded;
    case CommitResult::kUnfinished:
        break;
    }
    runlog::Write("recovery: the installation could not be finished; the journal stays for the next run");
    return RecoveryResult::kUnfinished;
}
