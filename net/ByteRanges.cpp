#include "net/ByteRanges.h"

#include <algorithm>

void CByteRanges::Add(uint64_t nFirst, uint64_t nEnd) {
    if (nFirst >= nEnd) return;
    // The first range that ends at or after nFirst may touch the new one.
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), nFirst,
                               [](const ByteRange& r, uint64_t at) { return r.nEnd < at; });
    auto last = it;
    while (last != m_ranges.end() && last->nFirst <= nEnd) {
        nFirst = std::min(nFirst, last->nFirst);
        nEnd = std::max(nEnd, last->nEnd);
        ++last;
    }
    it = m_ranges.erase(it, last);
    m_ranges.insert(it, ByteRange{nFirst, nEnd});
}

void CByteRanges::Add(const CByteRanges& other) {
    for (const ByteRange& r : other.m_ranges) Add(r.nFirst, r.nEnd);
}

void CByteRanges::Remove(uint64_t nFirst, uint64_t nEnd) {
    if (nFirst >= nEnd) return;
    std::vector<ByteRange> kept;
    kept.reserve(m_ranges.size() + 1);
    for (const ByteRange& r : m_ranges) {
        if (r.nEnd <= nFirst || r.nFirst >= nEnd) {
            kept.push_back(r);
            continue;
        }
        if (r.nFirst < nFirst) kept.push_back(ByteRange{r.nFirst, nFirst});
        if (r.nEnd > nEnd) kept.push_back(ByteRange{nEnd, r.nEnd});
    }
    m_ranges.swap(kept);
}

uint64_t CByteRanges::Bytes() const {
    uint64_t n = 0;
    for (const ByteRange& r : m_ranges) n += r.Size();
    return n;
}

bool CByteRanges::Contains(uint64_t nOffset) const { return RunEnd(nOffset) > nOffset; }

bool CByteRanges::Covers(uint64_t nFirst, uint64_t nEnd) const {
    return nFirst >= nEnd || RunEnd(nFirst) >= nEnd;
}

uint64_t CByteRanges::RunEnd(uint64_t nOffset) const {
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), nOffset,
                               [](uint64_t at, const ByteRange& r) { return at < r.nFirst; });
    if (it == m_ranges.begin()) return nOffset;
    --it;
    return it->nEnd > nOffset ? it->nEnd : nOffset;
}

bool CByteRanges::FirstFrom(uint64_t nOffset, ByteRange& range) const {
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), nOffset,
                               [](const ByteRange& r, uint64_t at) { return r.nFirst < at; });
    if (it == m_ranges.end()) return false;
    range = *it;
    return true;
}

CByteRanges CByteRanges::Missing(uint64_t nTotal) const {
    CByteRanges missing;
    uint64_t at = 0;
    for (const ByteRange& r : m_ranges) {
        if (r.nFirst >= nTotal) break;
        if (r.nFirst > at) missing.m_ranges.push_back(ByteRange{at, r.nFirst});
        at = std::max(at, r.nEnd);
    }
    if (at < nTotal) missing.m_ranges.push_back(ByteRange{at, nTotal});
    return missing;
}
