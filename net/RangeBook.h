// Who holds which bytes of a download over ranges, over plain data: the bytes
// nobody holds yet, and for each connection the range it was given, the next
// byte it brings and where its range now ends. The range engine asks it which
// piece comes next, how much of what arrived a connection may take, which
// range to split, and whether anything is left; nothing else keeps a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/ByteRanges.h"
#include "net/RangePlan.h"

// What one connection holds: [nFirst, nEnd) asked or handed to it, of which
// it brought [nFirst, nNext).
struct RangeClaim {
    uint64_t nFirst = 0;
    uint64_t nNext = 0;
    uint64_t nEnd = 0;

    bool Brought() const { return nNext >= nEnd; }
};

class CRangeBook {
public:
    // A file whose missing bytes nobody holds yet, for nSlots connections.
    CRangeBook(const CByteRanges& missing, size_t nSlots) : m_unclaimed(missing), m_claims(nSlots) {}

    // The next piece for nSlot, claimed for it (NextPiece over what nobody
    // holds, shared among nActive connections). False when nothing is left.
    bool ClaimNext(size_t nSlot, unsigned nActive, const RangeSettings& settings, ByteRange& piece);
    // nSlot holds piece, which nobody else does (the rest of a split range).
    void Claim(size_t nSlot, const ByteRange& piece);
    const RangeClaim& Held(size_t nSlot) const { return m_claims[nSlot]; }
    // Of nBytes arriving at nSlot's next byte, how many it may take (none
    // past the end of its claim); those are brought.
    uint64_t Take(size_t nSlot, uint64_t nBytes);
    // nSlot's claim ends at nEnd from now on: a server capped its range, and
    // the bytes past it are nobody's again.
    void Cap(size_t nSlot, uint64_t nEnd);
    // nSlot's claim ends at nAt; the rest, [nAt, old end), is handed back for
    // another connection to claim whole.
    ByteRange CutAt(size_t nSlot, uint64_t nAt);
    // What nSlot did not bring is nobody's again.
    void Release(size_t nSlot);
    bool NothingUnclaimed() const { return m_unclaimed.Empty(); }

private:
    CByteRanges m_unclaimed;  // neither in the file nor held by a connection
    std::vector<RangeClaim> m_claims;
};
