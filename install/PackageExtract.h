// Unpacks one package archive into the client folder.
#pragma once

#include <cstdint>
#include <string>

// What one unpacking did, for the run log.
struct ExtractStats {
    uint64_t nWritten = 0;  // files and folders written, nested entries included
    uint64_t nFailed = 0;   // entries refused or not written whole
};

// True only when the archive opened and every entry (nested ones included)
// was written below targetFolder.
bool ExtractPackage(const std::string& archivePath, const std::string& targetFolder,
                    ExtractStats* pStats = nullptr);
