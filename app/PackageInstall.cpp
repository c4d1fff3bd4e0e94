#include "app/PackageInstall.h"

#include <utility>

#include "base/LoggedName.h"
#include "base/LongPath.h"
#include "base/RunLog.h"
#include "commit/ClientFolder.h"
#include "unpack/PackageStage.h"

InstallResult InstallPackage(const std::wstring& archivePath, const std::wstring& clientDir, const LedgerRecord* pRecord,
                             ExtractStats* pStats, bool bFlushStagedFiles) {
    ExtractStats ignored;
    ExtractStats& stats = pStats ? *pStats : ignored;
    const ClientFolder folder = ClientFolder::From(clientDir);
    const std::wstring archive = LongFullPath(archivePath);
    if (!folder.IsValid() || archive.empty()) return InstallResult::kNotArchive;

    // An unresolved journal owns the staging folder and its backups.
    if (!FolderTakesPackage(folder)) return InstallResult::kUnfinished;

    // Stage: every entry unpacked and checked in the staging folder.
    StageOutcome staged = StagePackage(archive, folder.Path(), bFlushStagedFiles);
    stats.nWritten = staged.package.nEntries;
    stats.nSkippedArchives = staged.package.nSkippedArchives;
    stats.nBytes = staged.package.nBytes;
    if (staged.result != StageResult::kStaged) {
        // Nothing of the package reached the client folder.
        DiscardStaging(folder);
        runlog::Printf("package not applied: %s%s%s", StageProblemText(staged.result),
                       staged.detail.empty() ? "" : ": ", ShortenedForLog(staged.detail).c_str());
        return InstallResultOfStage(staged.result);
    }

    // Commit: checked, journaled, swapped and recorded, or taken back.
    return CommitStagedPackage(folder, std::move(staged.package), pRecord);
}
