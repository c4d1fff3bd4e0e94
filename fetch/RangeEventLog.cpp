/*
 * Turns each event of a transfer over ranges into one line of the run log, led by the package's
 * URL so that lines of different packages can be told apart. The methods keep no state beyond that
 * URL and do not depend on one another's order.
 */
#include "fetch/RangeEventLog.h"

#include "base/RunLog.h"

// The end is logged inclusive, as in the record file: nEnd 1048576 appears as 1048575. The casts
// make each 64-bit value match %llu, which a variadic call does not convert by itself.
void CRangeEventLog::OnSplit(const ByteRange& asked, uint64_t nAt, uint64_t nLeft, uint64_t nBytesPerSecond) {
    runlog::Printf("package %s: range %llu-%llu split at byte %llu, %llu bytes left at %llu bytes/s",
                   m_logUrl.c_str(), static_cast<unsigned long long>(asked.nFirst),
                   static_cast<unsigned long long>(asked.nEnd - 1), static_cast<unsigned long long>(nAt),
                   static_cast<unsigned long long>(nLeft), static_cast<unsigned long long>(nBytesPerSecond));
}

void CRangeEventLog::OnTakenOver(const ByteRange& asked, uint64_t nAt, uint64_t nQuietMs) {
    runlog::Printf("package %s: range %llu-%llu taken over at byte %llu, nothing came for %llu ms",
                   m_logUrl.c_str(), static_cast<unsigned long long>(asked.nFirst),
                   static_cast<unsigned long long>(asked.nEnd - 1), static_cast<unsigned long long>(nAt),
                   static_cast<unsigned long long>(nQuietMs));
}

void CRangeEventLog::OnConnectionRefused(long nStatus, unsigned nGoOn) {
    runlog::Printf("package %s: a further connection was refused (status %ld), %u go on", m_logUrl.c_str(), nStatus,
                   nGoOn);
}

void CRangeEventLog::OnConnectionGivenUp(int nFailures, int nCode, unsigned nGoOn) {
    runlog::Printf("package %s: a connection failed %d times in a row (curl %d), %u go on", m_logUrl.c_str(),
                   nFailures, nCode, nGoOn);
}

// The request, connection and split counts go uncast to %u, so widening one of those fields means
// changing its format here too.
void CRangeEventLog::OnRangesEnd(const RangeStats& stats) {
    runlog::Printf("package %s: %llu bytes received over %u requests on up to %u connections, %u split, "
                   "%llu read back for the digest, %llu ms",
                   m_logUrl.c_str(), static_cast<unsigned long long>(stats.nReceived), stats.nRequests,
                   stats.nConnections, stats.nSplits, static_cast<unsigned long long>(stats.nReadBack),
                   static_cast<unsigned long long>(stats.nElapsedMs));
}
