// The install steps of the package pipeline: the stage (unpack/) unpacks the
// archive into the staging folder, the commit (commit/) checks every target,
// writes the journal, moves the files into place and records the package.
// All or nothing: what cannot be finished is taken back.
#pragma once

#include <cstdint>
#include <string>

#include "commit/StagedCommit.h"

// What one installation did, for the run log.
struct ExtractStats {
    uint64_t nWritten = 0;          // files and folders staged, nested entries included
    uint64_t nSkippedArchives = 0;  // entries named like archives that are none
    uint64_t nBytes = 0;            // bytes staged
};

// Whether each staged file is flushed to disk before the journal is written,
// so that what the journal lists survives a power cut.
inline constexpr bool kFlushStagedFiles = true;

// Installs the archive at archivePath into clientDir, writing
// pRecord's ledger entry when every file is in place. Logs refusals.
InstallResult InstallPackage(const std::wstring& archivePath, const std::wstring& clientDir, const LedgerRecord* pRecord,
                             ExtractStats* pStats = nullptr, bool bFlushStagedFiles = kFlushStagedFiles);
