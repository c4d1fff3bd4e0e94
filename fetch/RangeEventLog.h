// The run log's lines of a package fetched over ranges: how its connections
// shared the work out, and what it came to.
#pragma once

#include <string>

#include "net/TransferCallbacks.h"

class CRangeEventLog : public CRangeEventCallback {
public:
    // logUrl: the package's URL without its query.
    explicit CRangeEventLog(const std::string& logUrl) : m_logUrl(logUrl) {}

    void OnSplit(const ByteRange& asked, uint64_t nAt, uint64_t nLeft, uint64_t nBytesPerSecond) override;
    void OnTakenOver(const ByteRange& asked, uint64_t nAt, uint64_t nQuietMs) override;
    void OnConnectionRefused(long nStatus, unsigned nGoOn) override;
    void OnConnectionGivenUp(int nFailures, int nCode, unsigned nGoOn) override;
    void OnRangesEnd(const RangeStats& stats) override;

private:
    const std::string m_logUrl;
};
