#include "net/RangePlan.h"

#include <algorithm>

#include "net/RangeRules.h"

namespace {

constexpr long kStatusOk = 200;
constexpr double kMsPerSecond = 1000.0;

}  // namespace

bool WorthRanges(const DownloadAnswer& answer, uint64_t nMinBytes) {
    if (answer.nStatus != kStatusOk || answer.bEncoded || !answer.bAcceptsRanges) return false;
    if (answer.nTotal <= nMinBytes) return false;
    return !StrongValidator(answer.etag, answer.lastModified, answer.date).empty();
}

bool RangesAtOnce(uint64_t nRoundTripMs, const StreamProbe& probe) {
    return nRoundTripMs >= probe.nAtOnceRoundTripMs;
}

StreamVerdict JudgeFirstStream(uint64_t nBytes, uint64_t nElapsedMs, uint64_t nTotal, const StreamProbe& probe) {
    if (nElapsedMs < probe.nProbeMs || nElapsedMs == 0) return StreamVerdict::kKeep;
    if (nBytes >= nTotal || nTotal - nBytes < probe.nMinRestBytes) return StreamVerdict::kKeep;
    // In floating point: bytes times a thousand must not overflow.
    const double dBytesPerSecond = static_cast<double>(nBytes) * kMsPerSecond / static_cast<double>(nElapsedMs);
    return dBytesPerSecond >= static_cast<double>(probe.nEnoughBytesPerSecond) ? StreamVerdict::kKeep
                                                                               : StreamVerdict::kHandOver;
}

bool NextPiece(const CByteRanges& unclaimed, unsigned nConnections, const RangeSettings& settings, ByteRange& piece) {
    if (unclaimed.Empty()) return false;
    const uint64_t nShare = unclaimed.Bytes() / (2 * static_cast<uint64_t>(std::max(nConnections, 1u)));
    const uint64_t nMin = std::max<uint64_t>(settings.nMinPieceBytes, 1);
    uint64_t nSize = std::min(std::max(nShare, nMin), std::max(settings.nMaxPieceBytes, nMin));
    const ByteRange& first = unclaimed.Ranges().front();
    if (nSize >= first.Size() || first.Size() - nSize < nMin) nSize = first.Size();
    piece = ByteRange{first.nFirst, first.nFirst + nSize};
    return true;
}

RangeTake ChooseTake(const std::vector<RangeInFlight>& inFlight, const RangeSettings& settings) {
    RangeTake take;
    uint64_t nBestRest = 0;
    for (size_t i = 0; i < inFlight.size(); ++i) {
        const RangeInFlight& r = inFlight[i];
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
        const uint64_t nMs = dMs >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(dMs);
        if (nMs < settings.nSplitAfterMs || nMs <= nLongestMs) continue;
        nLongestMs = nMs;
        take = RangeTake{TakeKind::kSplit, i, r.nNext + nRest / 2};
    }
    return take;
}
