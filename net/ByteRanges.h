// A set of byte offsets of one file, over plain data: what a ranged download
// holds, what is left to ask for, what its record names as done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes [nFirst, nEnd) of a file.
struct ByteRange {
    uint64_t nFirst = 0;
    uint64_t nEnd = 0;

    uint64_t Size() const { return nEnd - nFirst; }
    bool operator==(const ByteRange& other) const { return nFirst == other.nFirst && nEnd == other.nEnd; }
};

// Sorted, disjoint ranges; ranges that touch are joined, empty ones dropped.
class CByteRanges {
public:
    CByteRanges() = default;
    CByteRanges(uint64_t nFirst, uint64_t nEnd) { Add(nFirst, nEnd); }

    void Add(uint64_t nFirst, uint64_t nEnd);
    void Add(const CByteRanges& other);
    void Remove(uint64_t nFirst, uint64_t nEnd);
    void Clear() { m_ranges.clear(); }

    bool Empty() const { return m_ranges.empty(); }
    size_t Count() const { return m_ranges.size(); }
    const std::vector<ByteRange>& Ranges() const { return m_ranges; }
    // The number of bytes in the set.
    uint64_t Bytes() const;
    bool Contains(uint64_t nOffset) const;
    bool Covers(uint64_t nFirst, uint64_t nEnd) const;
    // The end of the run of bytes in the set that starts at nOffset; nOffset
    // itself when the set does not hold it.
    uint64_t RunEnd(uint64_t nOffset) const;
    // The first range in the set that starts at nOffset or after it; false
    // when there is none.
    bool FirstFrom(uint64_t nOffset, ByteRange& range) const;
    // Every byte of [0, nTotal) the set does not hold.
    CByteRanges Missing(uint64_t nTotal) const;

    bool operator==(const CByteRanges& other) const { return m_ranges == other.m_ranges; }

private:
    std::vector<ByteRange> m_ranges;
};
