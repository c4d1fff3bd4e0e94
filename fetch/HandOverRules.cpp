#include "fetch/HandOverRules.h"

#include "net/HttpStatus.h"
#include "net/RangeRules.h"

namespace {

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
