/*
 * Bytes move between one unclaimed pool and one claim per slot: ClaimNext takes them out, Cap and
 * Release put untaken ones back, and CutAt hands a tail to the caller, who must Claim it or nobody
 * holds it.
 */
#include "net/RangeBook.h"

#include <algorithm>

bool CRangeBook::ClaimNext(size_t nSlot, unsigned nActive, const RangeSettings& settings, ByteRange& piece) {
    if (!NextPiece(m_unclaimed, nActive, settings, piece)) return false;
    m_unclaimed.Remove(piece.nFirst, piece.nEnd);
    Claim(nSlot, piece);
    return true;
}

void CRangeBook::Claim(size_t nSlot, const ByteRange& piece) {
    m_claims[nSlot] = RangeClaim{piece.nFirst, piece.nFirst, piece.nEnd};
}

uint64_t CRangeBook::Take(size_t nSlot, uint64_t nBytes) {
    RangeClaim& claim = m_claims[nSlot];
    if (claim.Brought()) return 0;
    // With a claim ending at 100 and nNext at 90, 16 arriving bytes yield 10.
    const uint64_t nTake = std::min(nBytes, claim.nEnd - claim.nNext);
    claim.nNext += nTake;
    return nTake;
}

void CRangeBook::Cap(size_t nSlot, uint64_t nEnd) {
    RangeClaim& claim = m_claims[nSlot];
    if (nEnd >= claim.nEnd) return;
    m_unclaimed.Add(nEnd, claim.nEnd);
    claim.nEnd = nEnd;
}

ByteRange CRangeBook::CutAt(size_t nSlot, uint64_t nAt) {
    RangeClaim& claim = m_claims[nSlot];
    const ByteRange rest{nAt, claim.nEnd};
    claim.nEnd = nAt;
    return rest;
}

void CRangeBook::Release(size_t nSlot) {
    RangeClaim& claim = m_claims[nSlot];
    m_unclaimed.Add(claim.nNext, claim.nEnd);
    // The claim is now empty, so Take gives 0 until the next Claim.
    claim.nFirst = claim.nNext = claim.nEnd;
}
