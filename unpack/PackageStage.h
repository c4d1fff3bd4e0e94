// Unpacks one package archive into the staging folder of the client folder,
// every entry (nested archives' entries included) CRC-checked, and describes
// what is to move where. Nothing outside the staging folder is touched.
#pragma once

#include <cstdint>
#include <string>

#include "commit/InstallJournal.h"

enum class StageResult {
    kStaged,
    kNotArchive,     // the package does not open as an archive
    kRefusedName,    // an entry name is unsafe or one the installation keeps for itself
    kClash,          // a file where a folder is needed, or a non-empty folder where the package holds a file
    kNoSpace,        // the entries' declared sizes do not fit on the volume with the margin
    kOverCaps,       // more entries, or more bytes of entry names, than a package may hold
    kEntryFailed,    // an entry could not be read whole (damaged) or not be written
    kStagingFailed,  // the staging folder could not be made
};

struct StageOutcome {
    InstallJournal journal;         // folders and files; the ledger fields are the caller's
    uint64_t nEntries = 0;          // files and folders staged, nested ones included
    uint64_t nSkippedArchives = 0;  // entries named like archives that did not open as one
    uint64_t nBytes = 0;            // bytes staged
    std::string detail;             // the entry a refusal or failure is about (UTF-8)
};

// clientFolder is a full path in the "\\?\" form. With bFlushFiles each
// staged file is flushed to disk before it is closed.
StageResult StagePackage(const std::wstring& archivePath, const std::wstring& clientFolder, bool bFlushFiles,
                         StageOutcome& outcome);

// The staging folder of a client folder.
std::wstring StagingFolderOf(const std::wstring& clientFolder);
