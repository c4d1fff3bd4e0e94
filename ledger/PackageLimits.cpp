#include "ledger/PackageLimits.h"

#include <cstdio>

namespace {

std::string Format(const char* lpFormat, unsigned long long a, unsigned long long b = 0, unsigned long long c = 0) {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), lpFormat, a, b, c);
    return buffer;
}

std::string DescribeLimit(const PackageLimit& limit) {
    if (limit.bFreeSpaceBinds) {
        return Format(limit.bDownloadVolume
                          ? "the free space of the download folder's volume (%llu bytes) less a margin of %llu bytes"
                          : "the free space of the client folder's volume (%llu bytes) less a margin of %llu bytes",
                      limit.nFreeBytes, kFreeSpaceMarginBytes);
    }
    return Format("the package size limit of %llu bytes", limit.nBytes);
}

}  // namespace

uint64_t DiskBytesNeeded(uint64_t nBytes, uint64_t nEntries) {
    const uint64_t nEntryBytes =
        nEntries > UINT64_MAX / kDiskBytesPerEntry ? UINT64_MAX : nEntries * kDiskBytesPerEntry;
    return nBytes > UINT64_MAX - nEntryBytes ? UINT64_MAX : nBytes + nEntryBytes;
}

std::string DescribeOverCaps(uint64_t nEntries, uint64_t nNameBytes, uint64_t nMaxEntries, uint64_t nMaxNameBytes) {
    if (nEntries > nMaxEntries) {
        return Format("more than the %llu entries a package may hold", nMaxEntries);
    }
    if (nNameBytes > nMaxNameBytes) {
        return Format("more than the %llu bytes of entry names a package may hold", nMaxNameBytes);
    }
    return std::string();
}

PackageLimit PackageLimitFor(uint64_t nMaxPackageBytes, bool bFreeKnown, uint64_t nFreeBytes, uint64_t nKeptBytes) {
    PackageLimit limit;
    limit.nBytes = nMaxPackageBytes;
    if (!bFreeKnown) return limit;
    limit.nFreeBytes = nFreeBytes;
    uint64_t nRoom = nFreeBytes > kFreeSpaceMarginBytes ? nFreeBytes - kFreeSpaceMarginBytes : 0;
    nRoom = nRoom > UINT64_MAX - nKeptBytes ? UINT64_MAX : nRoom + nKeptBytes;
    if (nRoom < nMaxPackageBytes) {
        limit.nBytes = nRoom;
        limit.bFreeSpaceBinds = true;
    }
    return limit;
}

std::string DescribeOversizedPackage(const PackageLimit& limit, uint64_t nAnnounced) {
    if (nAnnounced > limit.nBytes) {
        return Format("%llu bytes announced, more than ", nAnnounced) + DescribeLimit(limit);
    }
    return Format("more than %llu bytes received, ", limit.nBytes) + DescribeLimit(limit);
}
