// Arbitrary bytes read as a package archive through the same reader the
// installer uses: open from memory, describe every entry, read every entry
// into a bounded sink, names through the entry-name rules, and archives
// nested one level deep (an entry whose name holds ".zip") read from memory
// and walked the same way, as unpacking does. Before libzip opens an archive
// its directory is counted: libzip never holds more entries than counted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "fuzz/EntryNameChecks.h"
#include "unpack/ZipArchive.h"
#include "unpack/ZipDirectory.h"

namespace {

// A deflate stream inflates about a thousandfold: without these caps one
// small input would keep the fuzzer busy for seconds.
constexpr uint64_t kMaxBytesPerInput = 1u << 20;
constexpr uint64_t kMaxNestedSize = 256u << 10;
constexpr size_t kChunkSize = 64u << 10;

[[noreturn]] void Fail(const char* lpWhat) {
    std::fprintf(stderr, "archive rule broken: %s\n", lpWhat);
    std::abort();
}

// Opens the bytes as unpacking does, counting the directory first.
bool OpenCounted(CZipArchive& archive, const void* lpData, uint64_t nSize) {
    const ZipDirectoryCount unlimited{UINT64_MAX, UINT64_MAX};
    ZipDirectoryCount count;
    if (!CountZipDirectoryInMemory(lpData, nSize, unlimited, count)) Fail("a count over memory failed");
    // A walk that stops once a figure passes 1 still reports a figure past
    // 1 exactly when the whole walk does, and never more than it.
    const ZipDirectoryCount small{1, 1};
    ZipDirectoryCount stopped;
    if (!CountZipDirectoryInMemory(lpData, nSize, small, stopped)) Fail("a stopped count over memory failed");
    if ((count.nEntries > 1 || count.nNameBytes > 1) != (stopped.nEntries > 1 || stopped.nNameBytes > 1))
        Fail("a stopped count hides a figure past the stop");
    if (stopped.nEntries > count.nEntries || stopped.nNameBytes > count.nNameBytes)
        Fail("a stopped count reports more than the whole one");
    const bool bOpened = archive.OpenMemory(lpData, nSize);
    if (bOpened != (archive.OpenError() == ZIP_ER_OK)) Fail("the open error disagrees with the open");
    if (bOpened && static_cast<uint64_t>(archive.GetEntryCount()) > count.nEntries)
        Fail("libzip holds more entries than the directory count");
    return bOpened;
}

struct Budget {
    uint64_t nLeft = kMaxBytesPerInput;
};

void Walk(const CZipArchive& archive, Budget& budget, char* lpChunk, bool bOuter) {
    const int64_t nCount = archive.GetEntryCount();
    if (nCount < 0) Fail("an open archive without a count");
    for (int64_t i = 0; i < nCount && budget.nLeft > 0; ++i) {
        const uint64_t nIndex = static_cast<uint64_t>(i);
        ZipEntryStat stat;
        if (!archive.Stat(nIndex, stat)) continue;
        if (stat.bFolder != (!stat.strRawName.empty() && fuzzcheck::IsSeparator(stat.strRawName.back())))
            Fail("a folder entry not ending in a separator");
        fuzzcheck::CheckEntryName(stat.strRawName);
        (void)StoredDosAttributes(stat.nHostSystem, stat.nExternalAttributes);

        if (bOuter && !stat.bFolder && stat.strRawName.find(".zip") != std::string::npos &&
            stat.nSize <= kMaxNestedSize && stat.nSize <= budget.nLeft) {
            const size_t nSize = static_cast<size_t>(stat.nSize);
            std::unique_ptr<char[]> buffer(new char[nSize == 0 ? 1 : nSize]);
            budget.nLeft -= stat.nSize;
            if (!archive.ReadToMemory(nIndex, buffer.get(), stat.nSize)) continue;
            CZipArchive inner;  // released before the buffer it reads
            if (OpenCounted(inner, buffer.get(), stat.nSize)) Walk(inner, budget, lpChunk, false);
            continue;
        }

        uint64_t nReceived = 0;
        const bool bRead = archive.Read(nIndex, lpChunk, kChunkSize, [&](const char*, size_t nSize) {
            if (nSize == 0 || nSize > kChunkSize) Fail("a piece larger than the chunk, or empty");
            nReceived += nSize;
            if (nSize > budget.nLeft) {
                budget.nLeft = 0;
                return false;
            }
            budget.nLeft -= nSize;
            return true;
        });
        if (bRead && nReceived != stat.nSize) Fail("a whole read that is not the declared size");
        if (nReceived > stat.nSize) Fail("more bytes than declared reached the sink");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CZipArchive archive;
    if (!OpenCounted(archive, data, size)) {
        if (archive.IsOpen() || archive.GetEntryCount() != -1) Fail("a failed open left an archive");
        return 0;
    }
    static char* s_lpChunk = new char[kChunkSize];
    Budget budget;
    Walk(archive, budget, s_lpChunk, true);
    return 0;
}
