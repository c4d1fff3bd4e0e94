// Whether a fresh download's file goes over to parallel ranges: at once from
// its headers (a distant line), or once its first stream is found slow; and
// what that stream brought, for the run log and the ranges' record.
#pragma once

#include <cstdint>
#include <string>

#include "net/TransferCallbacks.h"

class CHandOverJudge : public CHandOverCallback {
public:
    // Whether this download may be handed over at all (a kept package whose
    // server has not refused ranges this run).
    void Allow(bool bAllow) { m_bAllow = bAllow; }

    HandOverChoice HandOver(const DownloadAnswer& answer, uint64_t nRoundTripMs) override;
    bool HandOverNow(uint64_t nBytes, uint64_t nElapsedMs) override;

    // The answer's validator and length, which the ranges are asked with.
    const std::string& Validator() const { return m_validator; }
    uint64_t Length() const { return m_nLength; }
    // What the first stream brought before it handed over (0 ms: it handed
    // over from its headers on).
    uint64_t StreamBytes() const { return m_nStreamBytes; }
    uint64_t StreamMs() const { return m_nStreamMs; }
    uint64_t RoundTripMs() const { return m_nRoundTripMs; }

private:
    bool m_bAllow = false;
    std::string m_validator;
    uint64_t m_nLength = 0;
    uint64_t m_nStreamBytes = 0;
    uint64_t m_nStreamMs = 0;
    uint64_t m_nRoundTripMs = 0;  // as the first request saw it
};
