#include "app/PackageInstall.h"

#include <windows.h>

#include "base/LongPath.h"
#include "base/RunLog.h"
#include "commit/ClientFolder.h"
#include "ledger/InstallNames.h"
#include "base/LoggedName.h"
#include "commit/PackageCommit.h"
#include "unpack/PackageStage.h"
#include "commit/TargetCheck.h"

namespace {

InstallResult FromStage(StageResult result) {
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

// Staged files that no journal lists; an unresolved journal owns its
// staging folder and the backups in it.
void DiscardStaging(const ClientFolder& folder) {
    if (::GetFileAttributesW(folder.Own(kJournalFileName).c_str()) != INVALID_FILE_ATTRIBUTES) return;
    folder.Remove(folder.Staging());
}

const char* StageProblem(StageResult result) {
    switch (result) {
    case StageResult::kNotArchive:
        return "the package is no archive";
    case StageResult::kRefusedName:
        return "refused, unsafe or reserved entry name";
    case StageResult::kClash:
        return "refused, a file where a folder is, or a folder that is not empty where the package holds a file";
    case StageResult::kNoSpace:
        return "refused, not enough free space";
    case StageResult::kOverCaps:
        return "refused, too many entries or too long entry names";
    case StageResult::kEntryFailed:
        return "an entry could not be read whole or not be staged";
    case StageResult::kStagingFailed:
        return "the staging folder could not be made";
    case StageResult::kStaged:
        break;
    }
    return "staged";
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

InstallResult InstallPackage(const std::wstring& archivePath, const std::wstring& clientDir, const LedgerRecord* pRecord,
                             ExtractStats* pStats, bool bFlushStagedFiles) {
    ExtractStats ignored;
    ExtractStats& stats = pStats ? *pStats : ignored;
    const ClientFolder folder = ClientFolder::From(clientDir);
    const std::wstring archive = LongFullPath(archivePath);
    if (!folder.IsValid() || archive.empty()) return InstallResult::kNotArchive;

    if (::GetFileAttributesW(folder.Own(kJournalFileName).c_str()) != INVALID_FILE_ATTRIBUTES) {
        runlog::Write("package not applied: an earlier installation's journal is not resolved");
        return InstallResult::kUnfinished;
    }

    // Stage: every entry unpacked and checked in the staging folder.
    StageOutcome staged;
    const StageResult stage = StagePackage(archive, folder.Path(), bFlushStagedFiles, staged);
    stats.nWritten = staged.nEntries;
    stats.nSkippedArchives = staged.nSkippedArchives;
    stats.nBytes = staged.nBytes;
    if (stage != StageResult::kStaged) {
        // Nothing of the package reached the client folder.
        DiscardStaging(folder);
        runlog::Printf("package not applied: %s%s%s", StageProblem(stage), staged.detail.empty() ? "" : ": ",
                       ShortenedForLog(staged.detail).c_str());
        return FromStage(stage);
    }

    // Check: every target can be placed, before anything moves.
    InstallJournal& journal = staged.journal;
    std::string detail;
    const TargetProblem problem = CheckTargets(folder, journal, detail);
    if (problem != TargetProblem::kNone) {
        DiscardStaging(folder);
        runlog::Printf("package not applied: refused, %s: %s", TargetProblemText(problem), detail.c_str());
        return InstallResult::kRefused;
    }

    // Journal: from here on a kill is finished by the next run, one way or the other.
    if (pRecord) {
        journal.bRecord = true;
        journal.section = pRecord->section;
        journal.digest = pRecord->digest;
    }
    if (!WriteInstallJournal(folder, journal)) {
        DiscardStaging(folder);
        runlog::Write("package not applied: the install journal could not be written");
        return InstallResult::kFailed;
    }

    // Swap, record, clean; or take everything back.
    CommitStats commit;
    switch (FinishInstallation(folder, journal, false, commit)) {
    case CommitResult::kDone:
        if (!commit.cleanDetail.empty()) runlog::Printf("package installed; %s", commit.cleanDetail.c_str());
        return InstallResult::kInstalled;
    case CommitResult::kRolledBack:
        if (!commit.cleanDetail.empty()) runlog::Printf("package rolled back; %s", commit.cleanDetail.c_str());
        runlog::Printf("package rolled back, %llu file(s) put back: %s",
                       static_cast<unsigned long long>(commit.nPutBack), commit.detail.c_str());
        if (commit.Mixed()) {
            runlog::Printf("package rollback left the client folder mixed: %llu file(s) stay new, %llu old file(s) "
                           "set aside as %s; first: %s",
                           static_cast<unsigned long long>(commit.nStays),
                           static_cast<unsigned long long>(commit.nOldSetAside), commit.keptFolder.c_str(),
                           commit.mixedDetail.c_str());
        }
        return InstallResult::kRolledBack;
    case CommitResult::kStuck:
    case CommitResult::kNoWayBack:  // only a journal of the previous release, never this run's
        break;
    }
    if (commit.bCommitReached) {
        // Every file is new and nothing goes back: the next run writes the entry.
        runlog::Printf("package installed but not yet recorded: %s; the journal stays and the next run records it",
                       commit.detail.c_str());
        return InstallResult::kUnfinished;
    }
    runlog::Printf("package rollback unfinished, the journal stays for the next run: %s; %s", commit.detail.c_str(),
                   commit.undoDetail.c_str());
    return InstallResult::kUnfinished;
}
