#include "fetch/HandOverJudge.h"

#include "BuildConfig.h"
#include "fetch/HandOverRules.h"
#include "net/RangeRules.h"

namespace {

StreamProbe Probe() {
    StreamProbe probe;
    probe.nAtOnceRoundTripMs = build_config::kParallelAtOnceRoundTripMs;
    probe.nProbeMs = build_config::kParallelProbeMs;
    probe.nEnoughBytesPerSecond = build_config::kParallelEnoughBytesPerSecond;
    probe.nMinRestBytes = build_config::kParallelMinBytes;
    return probe;
}

}  // namespace

CHandOverCallback::HandOverChoice CHandOverJudge::HandOver(const DownloadAnswer& answer, uint64_t nRoundTripMs) {
    if (!m_bAllow || !WorthRanges(answer, build_config::kParallelMinBytes)) return HandOverChoice::kNo;
    m_validator = StrongValidator(answer.etag, answer.lastModified, answer.date);
    m_nLength = answer.nTotal;
    m_nStreamBytes = 0;
    m_nStreamMs = 0;
    m_nRoundTripMs = nRoundTripMs;
    return RangesAtOnce(nRoundTripMs, Probe()) ? HandOverChoice::kAtOnce : HandOverChoice::kIfSlow;
}

// Judged as the first stream's bytes come: a stream that stays slow hands
// the rest over.
bool CHandOverJudge::HandOverNow(uint64_t nBytes, uint64_t nElapsedMs) {
    if (JudgeFirstStream(nBytes, nElapsedMs, m_nLength, Probe()) != StreamVerdict::kHandOver) return false;
    m_nStreamBytes = nBytes;
    m_nStreamMs = nElapsedMs;
    return true;
}
