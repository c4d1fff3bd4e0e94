/*
 * Decides what a free connection does next, without any I/O. NextPiece cuts a piece from the front
 * of the unclaimed bytes; when nothing is unclaimed, ChooseTake looks over the ranges in flight
 * for one to take over whole or to split. Neither keeps state between calls, so the result rests
 * on the arguments alone.
 */
#include "net/RangePlan.h"

#include <algorithm>

#include "net/RangeRules.h"

namespace {

constexpr double kMsPerSecond = 1000.0;

}  // namespace

bool NextPiece(const CByteRanges& unclaimed, unsigned nConnections, const RangeSettings& settings, ByteRange& piece) {
    if (unclaimed.Empty()) return false;
    const uint64_t nShare = unclaimed.Bytes() / (2 * static_cast<uint64_t>(std::max(nConnections, 1u)));
    const uint64_t nMin = std::max<uint64_t>(settings.nMinPieceBytes, 1);
    // With the default bounds, 64 MiB unclaimed over 4 connections gives a share of 8 MiB, cut to
    // 4 MiB; 8 MiB unclaimed gives 1 MiB. A maximum set below the minimum yields to it.
    uint64_t nSize = std::min(std::max(nShare, nMin), std::max(settings.nMaxPieceBytes, nMin));
    const ByteRange& first = unclaimed.Ranges().front();
    // The size test comes first, so the subtraction cannot wrap.
    if (nSize >= first.Size() || first.Size() - nSize < nMin) nSize = first.Size();
    piece = ByteRange{first.nFirst, first.nFirst + nSize};
    return true;
}

RangeTake ChooseTake(const std::vector<RangeInFlight>& inFlight, const RangeSettings& settings) {
    RangeTake take;
    uint64_t nBestRest = 0;
    for (size_t i = 0; i < inFlight.size(); ++i) {
        const RangeInFlight& r = inFlight[i];
        // A range already at its end is skipped, which also keeps the rest below from wrapping.
        if (r.nNext < r.piece.nFirst || r.nNext >= r.piece.nEnd || r.nQuietMs < settings.nStuckMs) continue;
        const uint64_t nRest = r.piece.nEnd - r.nNext;
        if (nRest > nBestRest) {
            nBestRest = nRest;
            take = RangeTake{TakeKind::kTakeOver, i, r.nNext};
        }
    }
    if (take.kind != TakeKind::kNone) return take;

    uint64_t nLongestMs = 0;
    for (size_t i = 0; i < inFlight.size(); ++i) {
        const RangeInFlight& r = inFlight[i];
        if (r.nNext < r.piece.nFirst || r.nNext >= r.piece.nEnd || r.nBytesPerSecond == 0) continue;
        const uint64_t nRest = r.piece.nEnd - r.nNext;
        if (nRest / 2 < std::max<uint64_t>(settings.nMinSplitBytes, 1)) continue;
        // In floating point: a rest of many gigabytes at a few bytes a second
        // must not overflow.
        const double dMs = static_cast<double>(nRest) * kMsPerSecond / static_cast<double>(r.nBytesPerSecond);
        // Converting a double beyond the range of uint64_t is undefined, so such times are capped.
        const uint64_t nMs = dMs >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(dMs);
        if (nMs < settings.nSplitAfterMs || nMs <= nLongestMs) continue;
        nLongestMs = nMs;
        take = RangeTake{TakeKind::kSplit, i, r.nNext + nRest / 2};
    }
    return take;
}
