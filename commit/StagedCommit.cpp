#include "commit/StagedCommit.h"

#include <utility>

#include "base/RunLog.h"
#include "commit/JournalLook.h"
#include "commit/PackageCommit.h"
#include "commit/TargetCheck.h"

namespace {

// The rollback as the run log tells it.
void LogRollback(const CommitStats& commit) {
    if (!commit.cleanDetail.empty()) runlog::Printf("package rolled back; %s", commit.cleanDetail.c_str());
    runlog::Printf("package rolled back, %llu file(s) put back: %s", static_cast<unsigned long long>(commit.nPutBack),
                   commit.detail.c_str());
    if (commit.Mixed()) {
        runlog::Printf("package rollback left the client folder mixed: %llu file(s) stay new, %llu old file(s) "
                       "set aside as %s; first: %s",
                       static_cast<unsigned long long>(commit.nStays),
                       static_cast<unsigned long long>(commit.nOldSetAside), commit.keptFolder.c_str(),
                       commit.mixedDetail.c_str());
    }
}

}  // namespace

const char* InstallResultName(InstallResult result) {
    switch (result) {
    case InstallResult::kInstalled:
        return "installed";
    case InstallResult::kNotArchive:
        return "not-archive";
    case InstallResult::kRefused:
        return "refused";
    case InstallResult::kNoSpace:
        return "no-space";
    case InstallResult::kFailed:
        return "failed";
    case InstallResult::kRolledBack:
        return "rolled-back";
    case InstallResult::kUnfinished:
        return "unfinished";
    }
    return "unknown";
}

InstallResult InstallResultOfStage(StageResult result) {
    switch (result) {
    case StageResult::kStaged:
        return InstallResult::kInstalled;
    case StageResult::kNotArchive:
        return InstallResult::kNotArchive;
    case StageResult::kRefusedName:
    case StageResult::kClash:
    case StageResult::kOverCaps:
        return InstallResult::kRefused;
    case StageResult::kNoSpace:
        return InstallResult::kNoSpace;
    case StageResult::kEntryFailed:
    case StageResult::kStagingFailed:
        break;
    }
    return InstallResult::kFailed;
}

bool FolderTakesPackage(const ClientFolder& folder) {
    const JournalLook look = LookForJournal(folder);
    switch (look.presence) {
    case JournalPresence::kAbsent:
        return true;
    case JournalPresence::kPresent:
        runlog::Write("package not applied: an earlier installation's journal is not resolved");
        break;
    case JournalPresence::kCannotTell:
        runlog::Printf("package not applied: whether an earlier installation's journal is there cannot be told "
                       "(Win32 error %lu)",
                       static_cast<unsigned long>(look.dwError));
        break;
    }
    return false;
}

void DiscardStaging(const ClientFolder& folder) {
    if (LookForJournal(folder).presence != JournalPresence::kAbsent) return;
    folder.Remove(folder.Staging());
}

InstallJournal JournalOfStaged(StagedPackage&& staged, const LedgerRecord* pRecord) {
    InstallJournal journal;
    journal.folders = std::move(staged.folders);
    journal.files.reserve(staged.files.size());
    for (StagedFile& file : staged.files) {
        JournalFile line;
        line.staged = std::move(file.staged);
        line.target = std::move(file.target);
        line.nSize = file.nSize;
        line.nCrc = file.nCrc;
        journal.files.push_back(std::move(line));
    }
    staged.files.clear();
    if (pRecord) {
        journal.bRecord = true;
        journal.section = pRecord->section;
        journal.digest = pRecord->digest;
    }
    return journal;
}

InstallResult CommitStagedPackage(const ClientFolder& folder, StagedPackage&& staged, const LedgerRecord* pRecord) {
    InstallJournal journal = JournalOfStaged(std::move(staged), pRecord);

    // Check: every target can be placed, before anything moves.
    std::string detail;
    const TargetProblem problem = CheckTargets(folder, journal, detail);
    if (problem != TargetProblem::kNone) {
        DiscardStaging(folder);
        runlog::Printf("package not applied: refused, %s: %s", TargetProblemText(problem), detail.c_str());
        return InstallResult::kRefused;
    }

    // Journal: from here on a kill is finished by the next run, one way or the other.
    if (!WriteInstallJournal(folder, journal)) {
        DiscardStaging(folder);
        runlog::Write("package not applied: the install journal could not be written");
        return InstallResult::kFailed;
    }

    // Swap, record, clean; or take everything back.
    CommitStats commit;
    switch (FinishInstallation(folder, journal, JournalOrigin::kThisRun, commit)) {
    case CommitResult::kDone:
        if (!commit.cleanDetail.empty()) runlog::Printf("package installed; %s", commit.cleanDetail.c_str());
        return InstallResult::kInstalled;
    case CommitResult::kRolledBack:
        LogRollback(commit);
        return InstallResult::kRolledBack;
    case CommitResult::kStuck:
    case CommitResult::kNoWayBack:  // only a journal of the previous release, never this run's
        break;
    }
    if (commit.way == CommitWay::kCommittedNow) {
        // Every file is new and nothing goes back: the next run writes the entry.
        runlog::Printf("package installed but not yet recorded: %s; the journal stays and the next run records it",
                       commit.detail.c_str());
        return InstallResult::kUnfinished;
    }
    runlog::Printf("package rollback unfinished, the journal stays for the next run: %s; %s", commit.detail.c_str(),
                   commit.undoDetail.c_str());
    return InstallResult::kUnfinished;
}
