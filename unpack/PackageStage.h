// Unpacks one package archive into the staging folder of the client folder,
// every entry (nested archives' entries included) CRC-checked, and describes
// what is to move where. Nothing outside the staging folder is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A short English text for the run log.
const char* StageProblemText(StageResult result);

// One file of the package, whole in the staging folder.
struct StagedFile {
    std::string staged;  // file name in the staging folder ("b0/f12")
    std::string target;  // UTF-8 path below the client folder, "/" or "\" separated
    uint64_t nSize = 0;
    uint32_t nCrc = 0;  // CRC-32 of the whole file, as ZIP archives store it
};

// What the stage leaves for the commit: the folders to create and the files
// to move, in order, each file checked against its CRC as it was unpacked.
struct StagedPackage {
    std::vector<std::string> folders;  // UTF-8 paths below the client folder, created in order
    std::vector<StagedFile> files;     // the later of two entries with one target only
    uint64_t nEntries = 0;             // files and folders staged, nested ones included
    uint64_t nSkippedArchives = 0;     // entries named like archives that did not open as one
    uint64_t nBytes = 0;               // bytes staged
};

struct StageOutcome {
    StageResult result = StageResult::kStagingFailed;
    StagedPackage package;  // whole with kStaged; as far as it got otherwise (for the counts)
    std::string detail;     // the entry a refusal or failure is about (UTF-8)
};

// clientFolder is a full path in the "\\?\" form. With bFlushFiles each
// staged file is flushed to disk before it is closed. The staging folder is
// made anew: the caller has made sure no install journal owns it.
StageOutcome StagePackage(const std::wstring& archivePath, const std::wstring& clientFolder, bool bFlushFiles);

// The staging folder of a client folder.
std::wstring StagingFolderOf(const std::wstring& clientFolder);
