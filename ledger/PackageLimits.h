// Bounds that keep one package within memory and disk: how large it may be
// when downloaded, and how it is unpacked.
#pragma once

#include <cstdint>
#include <string>

// Left free on the client folder's volume by a download and by staging: the
// package still has to be unpacked there, and the client, the log and
// Windows itself need room to go on.
inline constexpr uint64_t kFreeSpaceMarginBytes = 64ull * 1024 * 1024;

// A nested archive up to this size is read into memory; a larger one is
// spooled to a file in the staging folder and read from there, so memory
// stays bounded whatever a package holds.
inline constexpr uint64_t kMaxNestedArchiveInMemory = 8ull * 1024 * 1024;

// What each file or folder takes on the volume besides its bytes: the rest
// of its last cluster (4 KiB on NTFS by default) and its file record (1 KiB).
// Without it a package of many small files would pass the space rule and
// still fill the volume.
inline constexpr uint64_t kClusterBytes = 4096;
inline constexpr uint64_t kFileRecordBytes = 1024;
inline constexpr uint64_t kDiskBytesPerEntry = kClusterBytes + kFileRecordBytes;

// The space nEntries files and folders of nBytes in all take on the volume,
// kDiskBytesPerEntry for each besides their bytes; saturates at the maximum.
uint64_t DiskBytesNeeded(uint64_t nBytes, uint64_t nEntries);

// Why a package that holds nEntries entries (nested archives' entries
// counted) with nNameBytes bytes of entry names goes past the caps, for the
// run log; empty when it stays within them.
std::string DescribeOverCaps(uint64_t nEntries, uint64_t nNameBytes, uint64_t nMaxEntries, uint64_t nMaxNameBytes);

struct PackageLimit {
    uint64_t nBytes = 0;
    bool bFreeSpaceBinds = false;  // the free space, not the size setting, sets nBytes
    uint64_t nFreeBytes = 0;       // the volume's free space when it was read
    bool bDownloadVolume = false;  // that volume is the one of the kept downloads, not the client folder's
};

// The limit for one package, as the whole file's length. bFreeKnown false:
// the free space could not be read, and only the size setting counts.
// nKeptBytes of it are already on disk from an earlier attempt: they count
// against the size setting, and only the rest must fit in the free space.
PackageLimit PackageLimitFor(uint64_t nMaxPackageBytes, bool bFreeKnown, uint64_t nFreeBytes, uint64_t nKeptBytes = 0);

// Why a package over limit was refused, for the run log: "N bytes announced,
// more than ..." when the server announced more (nAnnounced), else "more than
// N bytes received, ...".
std::string DescribeOversizedPackage(const PackageLimit& limit, uint64_t nAnnounced);
