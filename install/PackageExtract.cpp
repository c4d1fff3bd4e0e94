#include "install/PackageExtract.h"

#include "base/LongPath.h"
#include "base/RunLog.h"
#include "install/InstallFiles.h"
#include "install/PackageCommit.h"
#include "install/PackageStage.h"

namespace {

// Several stage results share one InstallResult, so the exact cause survives only in the log line
// built from StageProblem. InstallPackage calls this only for results other than kStaged.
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

// The text is the middle of a log line; InstallPackage adds the outcome's detail after a colon
// when there is one.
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
    case InstallResult::kNotRecorded:
        return "not-recorded";
    case InstallResult::kUnfinished:
        return "unfinished";
    }
    return "unknown";
}

InstallResult InstallPackage(const std::string& archivePath, const std::string& clientDir, const LedgerRecord* pRecord,
                             ExtractStats* pStats, bool bFlushStagedFiles) {
    ExtractStats ignored;
    ExtractStats& stats = pStats ? *pStats : ignored;
    const std::wstring clientFolder = LongFullPath(clientDir);
    const std::wstring archive = LongFullPath(archivePath);
    if (clientFolder.empty() || archive.empty()) return InstallResult::kNotArchive;

    StageOutcome staged;
    const StageResult stage = StagePackage(archive, clientFolder, bFlushStagedFiles, staged);
    stats.nWritten = staged.nEntries;
    stats.nSkippedArchives = staged.nSkippedArchives;
    stats.nBytes = staged.nBytes;
    if (stage != StageResult::kStaged) {
        // Nothing of the package reached the client folder.
        RemoveTree(StagingFolderOf(clientFolder));
        runlog::Printf("package not applied: %s%s%s", StageProblem(stage), staged.detail.empty() ? "" : ": ",
                       staged.detail.c_str());
        return FromStage(stage);
    }

    InstallJournal& journal = staged.journal;
    if (pRecord) {
        journal.bRecord = true;
        journal.section = pRecord->section;
        journal.digest = pRecord->digest;
    }
    if (!WriteInstallJournal(clientFolder, journal)) {
        RemoveTree(StagingFolderOf(clientFolder));
        runlog::Write("package not applied: the install journal could not be written");
        return InstallResult::kFailed;
    }
    CommitStats commit;
    const CommitResult result = RollForward(clientDir, clientFolder, journal, false, commit);
    switch (result) {
    case CommitResult::kDone:
        return InstallResult::kInstalled;
    case CommitResult::kNotRecorded:
        runlog::Printf("package moved but not recorded: %s", commit.detail.c_str());
        return InstallResult::kNotRecorded;
    case CommitResult::kUnfinished:
        break;
    }
    runlog::Printf("package installation unfinished, the journal stays for the next run: %s", commit.detail.c_str());
    return InstallResult::kUnfinished;
}
