// Installs one package archive into the client folder, all or nothing:
// staged, every target checked, then moved into place after a journal, then
// recorded; what cannot be finished is taken back.
#pragma once

#include <cstdint>
#include <string>

// What one installation did, for the run log.
struct ExtractStats {
    uint64_t nWritten = 0;          // files and folders staged, nested entries included
    uint64_t nSkippedArchives = 0;  // entries named like archives that are none
    uint64_t nBytes = 0;            // bytes staged
};

// The ledger entry a package gets once all its files are in place.
struct LedgerRecord {
    std::string section;
    std::string digest;
};

enum class InstallResult {
    kInstalled,    // every file in place (and recorded when a record was given)
    kNotArchive,   // the archive did not open: nothing written
    kRefused,      // an unsafe or reserved name, a clash with a folder, past the entry caps, or a target
                   // that cannot be placed: nothing moved
    kNoSpace,      // does not fit on the volume: nothing written
    kFailed,       // an entry damaged or a file not written while staging: nothing moved
    kRolledBack,   // a move or the ledger write failed: every file put back, not recorded
    kUnfinished,   // putting back failed too: the journal stays, the next run goes on going back
};

// Whether each staged file is flushed to disk before the journal is written,
// so that what the journal lists survives a power cut.
inline constexpr bool kFlushStagedFiles = true;

// Installs the archive at archivePath into clientDir, writing
// pRecord's ledger entry when every file is in place. Logs refusals.
InstallResult InstallPackage(const std::wstring& archivePath, const std::wstring& clientDir, const LedgerRecord* pRecord,
                             ExtractStats* pStats = nullptr, bool bFlushStagedFiles = kFlushStagedFiles);

// A short English word for the run log and the tests.
const char* InstallResultName(InstallResult result);
