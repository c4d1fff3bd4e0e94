#include "unpack/ZipDirectory.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

// Record sizes and signatures of the ZIP format (APPNOTE 4.3).
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kZip64LocatorBytes = 20;
constexpr size_t kZip64EndRecordBytes = 56;
constexpr size_t kDirectoryRecordBytes = 46;
// The largest archive comment, after which libzip stops looking for the end
// record; it reads this much of the tail at once.
constexpr uint64_t kMaxCommentBytes = 65536;
constexpr uint64_t kTailBytes = kMaxCommentBytes + kEndRecordBytes + kZip64LocatorBytes;
constexpr unsigned char kEndSignature[] = {'P', 'K', 5, 6};
constexpr unsigned char kZip64LocatorSignature[] = {'P', 'K', 6, 7};
constexpr unsigned char kZip64EndSignature[] = {'P', 'K', 6, 6};
constexpr unsigned char kDirectorySignature[] = {'P', 'K', 1, 2};
// Directory records are read through a window of this many bytes.
constexpr size_t kWindowBytes = 64 * 1024;
constexpr uint64_t kMaxSignedOffset = 0x7FFFFFFFFFFFFFFFull;

uint64_t ReadLittle(const unsigned char* p, size_t nBytes) {
    uint64_t v = 0;
    for (size_t i = nBytes; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

bool HasSignature(const unsigned char* p, const unsigned char (&signature)[4]) {
    return std::memcmp(p, signature, sizeof(signature)) == 0;
}

// Where a directory lies, as one end record says, and how many entries it declares.
struct DirectoryPlace {
    uint64_t nOffset = 0;
    uint64_t nSize = 0;
    uint64_t nDeclared = 0;
};

class DirectoryCounter {
public:
    DirectoryCounter(uint64_t nArchiveSize, const ZipByteReader& read, const ZipDirectoryCount& stopPast)
        : m_nArchiveSize(nArchiveSize), m_read(read), m_stopPast(stopPast) {}

    bool Run(ZipDirectoryCount& count) {
        count = ZipDirectoryCount();
        if (m_nArchiveSize < kEndRecordBytes) return true;
        const uint64_t nTail = m_nArchiveSize < kTailBytes ? m_nArchiveSize : kTailBytes;
        const uint64_t nTailStart = m_nArchiveSize - nTail;
        std::vector<unsigned char> tail(static_cast<size_t>(nTail));
        if (!m_read(nTailStart, tail.data(), tail.size())) return false;
        // libzip leaves room for a ZIP64 locator before the first place it
        // looks when it read a whole tail.
        const size_t nFirst = nTail >= kTailBytes ? kZip64LocatorBytes : 0;
        std::set<std::pair<uint64_t, uint64_t>> walked;
        for (size_t nAt = nFirst; nAt + kEndRecordBytes <= tail.size(); ++nAt) {
            if (!HasSignature(&tail[nAt], kEndSignature)) continue;
            DirectoryPlace place;
            bool bFound = false;
            if (!PlaceOf(tail, nTailStart, nAt, place, bFound)) return false;
            if (!bFound) continue;
            ZipDirectoryCount one;
            one.nEntries = place.nDeclared;
            // The same directory named twice is walked once.
            if (walked.insert({place.nOffset, place.nSize}).second && !Walk(place, one)) return false;
            if (one.nEntries > count.nEntries) count.nEntries = one.nEntries;
            if (one.nNameBytes > count.nNameBytes) count.nNameBytes = one.nNameBytes;
            if (count.nEntries > m_stopPast.nEntries || count.nNameBytes > m_stopPast.nNameBytes) break;
        }
        return true;
    }

private:
    // The directory the end record at tail[nAt] names, as libzip reads it:
    // through the ZIP64 end record when a locator comes just before.
    // bFound false: libzip would not take this record.
    bool PlaceOf(const std::vector<unsigned char>& tail, uint64_t nTailStart, size_t nAt, DirectoryPlace& place,
                 bool& bFound) const {
        bFound = false;
        const unsigned char* pEnd = &tail[nAt];
        const uint64_t nEndOffset = nTailStart + nAt;
        if (nAt >= kZip64LocatorBytes && HasSignature(&tail[nAt - kZip64LocatorBytes], kZip64LocatorSignature)) {
            const uint64_t nLocatorOffset = nEndOffset - kZip64LocatorBytes;
            const uint64_t nRecord = ReadLittle(&tail[nAt - kZip64LocatorBytes + 8], 8);
            if (nRecord > kMaxSignedOffset || nRecord + kZip64EndRecordBytes > nLocatorOffset) return true;
            unsigned char record[kZip64EndRecordBytes];
            if (!m_read(nRecord, record, sizeof(record))) return false;
            if (!HasSignature(record, kZip64EndSignature)) return true;
            place.nDeclared = ReadLittle(record + 24, 8);
            if (place.nDeclared != ReadLittle(record + 32, 8)) return true;
            place.nSize = ReadLittle(record + 40, 8);
            place.nOffset = ReadLittle(record + 48, 8);
            if (place.nOffset > kMaxSignedOffset || place.nOffset + place.nSize < place.nOffset ||
                place.nOffset + place.nSize > m_nArchiveSize || place.nDeclared > place.nSize / kDirectoryRecordBytes) {
                return true;
            }
            bFound = true;
            return true;
        }
        if (ReadLittle(pEnd + 4, 4) != 0) return true;  // another disk
        place.nDeclared = ReadLittle(pEnd + 10, 2);
        if (place.nDeclared != ReadLittle(pEnd + 8, 2)) return true;
        place.nSize = ReadLittle(pEnd + 12, 4);
        place.nOffset = ReadLittle(pEnd + 16, 4);
        if (place.nOffset + place.nSize > nEndOffset) return true;
        bFound = true;
        return true;
    }

    // Counts the records one after the other until the directory's bytes
    // are used up or a record does not fit, as libzip does (it reads on past
    // the declared count: Info-ZIP stores only the count's low 16 bits).
    bool Walk(const DirectoryPlace& place, ZipDirectoryCount& count) {
        uint64_t nAt = place.nOffset;
        uint64_t nLeft = place.nSize;
        uint64_t nRecords = 0;
        while (nLeft >= kDirectoryRecordBytes) {
            const unsigned char* pRecord = nullptr;
            if (!Fetch(nAt, pRecord)) return false;
            if (!HasSignature(pRecord, kDirectorySignature)) break;
            const uint64_t nName = ReadLittle(pRecord + 28, 2);
            const uint64_t nRecord = kDirectoryRecordBytes + nName + ReadLittle(pRecord + 30, 2) +
                                     ReadLittle(pRecord + 32, 2);
            if (nRecord > nLeft) break;
            ++nRecords;
            count.nNameBytes += nName;
            if (nRecords > m_stopPast.nEntries || count.nNameBytes > m_stopPast.nNameBytes) break;
            nAt += nRecord;
            nLeft -= nRecord;
        }
        if (nRecords > count.nEntries) count.nEntries = nRecords;
        return true;
    }

    // The fixed part of the record at nOffset, read through the window.
    bool Fetch(uint64_t nOffset, const unsigned char*& pRecord) {
        if (nOffset < m_nWindowStart || nOffset + kDirectoryRecordBytes > m_nWindowStart + m_window.size()) {
            const uint64_t nLeft = m_nArchiveSize - nOffset;
            m_window.resize(static_cast<size_t>(nLeft < kWindowBytes ? nLeft : kWindowBytes));
            m_nWindowStart = nOffset;
            if (!m_read(nOffset, m_window.data(), m_window.size())) {
                m_window.clear();
                return false;
            }
        }
        pRecord = &m_window[static_cast<size_t>(nOffset - m_nWindowStart)];
        return true;
    }

    const uint64_t m_nArchiveSize;
    const ZipByteReader& m_read;
    const ZipDirectoryCount m_stopPast;
    std::vector<unsigned char> m_window;
    uint64_t m_nWindowStart = 0;
};

}  // namespace

bool CountZipDirectory(uint64_t nArchiveSize, const ZipByteReader& read, const ZipDirectoryCount& stopPast,
                       ZipDirectoryCount& count) {
    return DirectoryCounter(nArchiveSize, read, stopPast).Run(count);
}

bool CountZipDirectoryInMemory(const void* lpData, uint64_t nSize, const ZipDirectoryCount& stopPast,
                               ZipDirectoryCount& count) {
    const unsigned char* pBytes = static_cast<const unsigned char*>(lpData);
    const ZipByteReader read = [pBytes, nSize](uint64_t nOffset, void* lpOut, size_t nRead) {
        if (nOffset > nSize || nRead > nSize - nOffset) return false;
        if (nRead > 0) std::memcpy(lpOut, pBytes + nOffset, nRead);
        return true;
    };
    return CountZipDirectory(nSize, read, stopPast, count);
}
