// What an archive's central directory holds, counted from its bytes before
// libzip reads it: libzip keeps the whole directory in memory as soon as it
// opens an archive, a few hundred bytes for every record, so the count must
// come first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct ZipDirectoryCount {
    uint64_t nEntries = 0;    // directory records, or the count an end record declares if larger
    uint64_t nNameBytes = 0;  // bytes of the stored entry names
};

// Reads nSize bytes at nOffset of the archive; false on a read error.
using ZipByteReader = std::function<bool(uint64_t nOffset, void* lpData, size_t nSize)>;

// Looks at every end record libzip could take (each "PK\5\6" in the last
// 64 KiB and a bit, with its ZIP64 record when a locator precedes it) and
// walks the records of the directory each one names; count receives the
// largest of each figure. The walk of a directory stops once a figure passes
// its stop value (the caller refuses then anyway), so a hostile directory is
// never read whole. Bytes that are no archive count nothing. False only when
// a read fails.
bool CountZipDirectory(uint64_t nArchiveSize, const ZipByteReader& read, const ZipDirectoryCount& stopPast,
                       ZipDirectoryCount& count);

// The same over an archive in memory.
bool CountZipDirectoryInMemory(const void* lpData, uint64_t nSize, const ZipDirectoryCount& stopPast,
                               ZipDirectoryCount& count);
