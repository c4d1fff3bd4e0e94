#include "commit/InstallRecovery.h"

#include <windows.h>

#include "base/FileOps.h"
#include "base/RunLog.h"
#include "commit/ClientFolder.h"
#include "commit/InstallFiles.h"
#include "commit/InstallJournal.h"
#include "commit/InstallPlan.h"
#include "commit/PackageCommit.h"
#include "commit/SetAside.h"
#include "commit/TransactionMarks.h"
#include "ledger/InstallNames.h"
#include "ledger/PackageLedger.h"

namespace {

void RemoveLeftover(const ClientFolder& folder, const std::wstring& path, const char* lpName, const char* lpWhat) {
    if (RetryWhileBusy([&] { return folder.Remove(path); })) {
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
StepResult SetAside(const ClientFolder& folder, const char* lpWhat) {
    SetAsideFolder aside(folder, kSetAsideNamePrefix, "recovery");
    if (PathExists(folder.Staging())) {
        if (const StepResult kept = aside.Keep(folder.Staging(), "staging", "the staging folder"); !kept) return kept;
    }
    if (const StepResult kept = aside.Keep(folder.Own(kJournalFileName), "journal", "the install journal"); !kept) {
        return kept;
    }
    runlog::Printf("recovery: %s and its staging folder set aside as %s", lpWhat, aside.Name().c_str());
    return StepResult::Done();
}

// What the start of a run found of a whole journal, in one line.
void LogFound(const ClientFolder& folder, const InstallJournal& journal) {
    size_t nStaged = 0;
    for (const JournalFile& file : journal.files) nStaged += PathExists(folder.InStaging(file.staged));
    runlog::Printf("recovery: found a journal of format %s, %zu of its file(s) still staged, staging folder %s, "
                   "commit mark %s, rollback mark %s",
                   journal.bForwardOnly ? "1" : journal.bCommitMarked ? "3" : "2", nStaged,
                   PathExists(folder.Staging()) ? "there" : "gone", HasMark(folder, kCommitMarkName) ? "yes" : "no",
                   HasMark(folder, kUndoMarkName) ? "yes" : "no");
}

// How a rollback ended, when not every file is simply as before.
void LogRollback(const CommitStats& stats) {
    if (!stats.Mixed()) {
        if (stats.nFoundSetAside > 0) {
            runlog::Printf("recovery: %llu file(s) written since at the package's targets set aside as %s",
                           static_cast<unsigned long long>(stats.nFoundSetAside), stats.keptFolder.c_str());
        }
        if (stats.nFoldersKept > 0) {
            runlog::Printf("recovery: %llu folder(s) the package made stay, with the files the journal does not "
                           "name in them",
                           static_cast<unsigned long long>(stats.nFoldersKept));
        }
        runlog::Write("recovery: installation rolled back, every file as before; the package is offered again");
        return;
    }
    runlog::Printf("recovery: installation rolled back as far as the folder allows: %llu target(s) stay as found "
                   "(new files whose old files are gone, or files another program holds), %llu old file(s) gone "
                   "with their backups, %llu old file(s) and %llu file(s) written since set aside as %s (%llu "
                   "bytes); first: %s",
                   static_cast<unsigned long long>(stats.nStays), static_cast<unsigned long long>(stats.nOldLost),
                   static_cast<unsigned long long>(stats.nOldSetAside),
                   static_cast<unsigned long long>(stats.nFoundSetAside),
                   stats.keptFolder.empty() ? "(nothing)" : stats.keptFolder.c_str(),
                   static_cast<unsigned long long>(stats.nKeptBytes), stats.mixedDetail.c_str());
    runlog::Write("recovery: the client folder is mixed, neither the old nor the new client, until the package "
                  "installs over it; the package is offered again");
}

struct Resolution {
    RecoveryResult result;
    bool bMixed;
};

Resolution Resolve(const ClientFolder& folder, const InstallJournal& journal) {
    runlog::Printf("recovery: resolving an interrupted installation of %zu file(s)%s%s", journal.files.size(),
                   journal.bRecord ? ", package " : "", journal.bRecord ? journal.section.c_str() : "");
    LogFound(folder, journal);
    CommitStats stats;
    const CommitResult result = FinishInstallation(folder, journal, JournalOrigin::kEarlierRun, stats);
    runlog::Printf("recovery: %llu moved, %llu already in place, %llu put back%s%s",
                   static_cast<unsigned long long>(stats.nMoved), static_cast<unsigned long long>(stats.nInPlace),
                   static_cast<unsigned long long>(stats.nPutBack), stats.detail.empty() ? "" : "; ",
                   stats.detail.c_str());
    switch (result) {
    case CommitResult::kDone:
        if (!stats.cleanDetail.empty()) runlog::Printf("recovery: %s", stats.cleanDetail.c_str());
        if (stats.way == CommitWay::kFoundCommitted && stats.ledger != LedgerWrite::kRecordedNow) {
            runlog::Write(journal.bRecord ? "recovery: installation already recorded, only cleaned up"
                                          : "recovery: every file already moved, only cleaned up");
        } else {
            runlog::Write(journal.bRecord ? "recovery: installation finished and recorded"
                                          : "recovery: installation finished");
        }
        return {RecoveryResult::kRolledForward, false};
    case CommitResult::kRolledBack:
        if (!stats.cleanDetail.empty()) runlog::Printf("recovery: %s", stats.cleanDetail.c_str());
        LogRollback(stats);
        return {RecoveryResult::kRolledBack, stats.Mixed()};
    case CommitResult::kNoWayBack: {
        // The previous release's journal: no backups to go back with, and
        // files missing or changed to go forward with. Kept for support.
        const StepResult aside =
            SetAside(folder, "an install journal of the previous release that cannot be finished");
        if (aside) return {RecoveryResult::kClean, true};
        runlog::Printf("recovery: it could not be set aside (Win32 error %lu); it stays for the next run",
                       static_cast<unsigned long>(aside.dwError));
        return {RecoveryResult::kWaiting, true};
    }
    case CommitResult::kStuck:
        break;
    }
    if (stats.way == CommitWay::kFoundCommitted || stats.way == CommitWay::kCommittedNow) {
        // Past the commit point every file is new; only the record or the
        // clean-up is left, and going back is never an option.
        runlog::Printf("recovery: the installation is past its commit point, every file new, but it could not be "
                       "finished: %s; the journal stays, the next run finishes it",
                       stats.detail.c_str());
        return {RecoveryResult::kWaiting, false};
    }
    if (stats.way == CommitWay::kWentBack) {
        runlog::Printf("recovery: the rollback could not be finished, the journal stays for the next run: %s",
                       stats.undoDetail.c_str());
    } else {
        runlog::Printf("recovery: the installation could not be finished, the journal stays for the next run: %s",
                       stats.detail.c_str());
    }
    return {RecoveryResult::kWaiting, true};
}

// What an interrupted run left in the client folder, the journal read into
// journal (dwJournalError: the Win32 error of an unreadable one).
InstallLeftovers LookAtLeftovers(const ClientFolder& folder, InstallJournal& journal, DWORD& dwJournalError) {
    InstallLeftovers found;
    found.journal = ReadInstallJournal(folder, journal, &dwJournalError);
    found.bJournalTemp = PathExists(folder.Own(kJournalTempFileName));
    found.bStaging = PathExists(folder.Staging());
    if (found.bStaging && found.journal == JournalState::kNone) {
        found.bStagingBackups = StagingHoldsBackups(folder);
        found.bStagingCommitMark = HasMark(folder, kCommitMarkName);
    }
    found.bLedgerCopy = PathExists(folder.Own(kLedgerCopyFileName));
    found.bTempPackage = PathExists(folder.Own(kTempPackageFileName));
    return found;
}

}  // namespace

RecoveryOutcome RecoverInstallLeftovers(const std::wstring& clientDir, const std::function<bool()>& isClientRunning) {
    RecoveryOutcome outcome;
    const ClientFolder folder = ClientFolder::From(clientDir);
    if (!folder.IsValid()) return outcome;
    const std::wstring journalTemp = folder.Own(kJournalTempFileName);
    const std::wstring ledgerCopy = folder.Own(kLedgerCopyFileName);
    const std::wstring tempPackage = folder.Own(kTempPackageFileName);

    InstallJournal journal;
    DWORD dwJournalError = ERROR_SUCCESS;
    const RecoveryPlan plan = PlanRecovery(LookAtLeftovers(folder, journal, dwJournalError));

    if (plan.journal == JournalAction::kResolve && isClientRunning()) {
        runlog::Printf("recovery: an interrupted installation (%zu files) waits, but the client is running",
                       journal.files.size());
        outcome.result = RecoveryResult::kClientRunning;
        return outcome;
    }
    if (plan.bRemoveTempPackage)
        RemoveLeftover(folder, tempPackage, kTempPackageFileName, "a package fetched by an interrupted run");
    if (plan.bRemoveJournalTemp)
        RemoveLeftover(folder, journalTemp, kJournalTempFileName, "a journal never finished");
    if (plan.bRemoveLedgerCopy)
        RemoveLeftover(folder, ledgerCopy, kLedgerCopyFileName, "a ledger update never moved into place");
    if (plan.journal == JournalAction::kWait) {
        runlog::Printf("recovery: the install journal cannot be read, it is in use (Win32 error %lu); it stays "
                       "with its staging folder for the next run, and nothing is installed in this one",
                       static_cast<unsigned long>(dwJournalError));
        outcome.result = RecoveryResult::kWaiting;
        outcome.bMixed = true;
        return outcome;
    }
    if (plan.journal == JournalAction::kSetAside) {
        if (dwJournalError != ERROR_SUCCESS) {
            runlog::Printf("recovery: the install journal cannot be read (Win32 error %lu); taken for damaged",
                           static_cast<unsigned long>(dwJournalError));
        }
        outcome.bMixed = true;
        if (const StepResult aside = SetAside(folder, "a damaged install journal"); !aside) {
            runlog::Printf("recovery: a damaged install journal could not be set aside (Win32 error %lu); it stays "
                           "for the next run",
                           static_cast<unsigned long>(aside.dwError));
            outcome.result = RecoveryResult::kWaiting;
            return outcome;
        }
    }
    if (plan.staging == StagingAction::kDiscard)
        RemoveLeftover(folder, folder.Staging(), kStagingFolderName, "staged files no journal lists");
    if (plan.staging == StagingAction::kKeep) {
        // Someone deleted the journal in the middle: the backups in the
        // staging folder may be the only copies of old files.
        outcome.bMixed = true;
        SetAsideFolder aside(folder, kKeptNamePrefix, "recovery");
        const StepResult kept =
            aside.Keep(folder.Staging(), "staging", "a staging folder with backups whose journal is gone");
        if (!kept) {
            runlog::Printf("recovery: a staging folder with backups whose journal is gone could not be set aside "
                           "(Win32 error %lu); it stays, and nothing is installed in this run",
                           static_cast<unsigned long>(kept.dwError));
            outcome.result = RecoveryResult::kWaiting;
            return outcome;
        }
    }
    const unsigned nParts = RemoveStrayPartFiles(folder.Path());
    if (nParts > 0) runlog::Printf("recovery: %u stray part file(s) removed", nParts);
    if (plan.journal != JournalAction::kResolve) return outcome;
    const Resolution resolution = Resolve(folder, journal);
    outcome.result = resolution.result;
    outcome.bMixed = resolution.bMixed;
    return outcome;
}
