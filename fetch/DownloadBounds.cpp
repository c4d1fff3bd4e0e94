#include "fetch/DownloadBounds.h"

#include <algorithm>

size_t PackagesThisRun(size_t nListed, size_t nCap) { return std::min(nListed, nCap); }

uint64_t BudgetLeftMs(uint64_t nDeadlineMs, uint64_t nNowMs) { return nNowMs < nDeadlineMs ? nDeadlineMs - nNowMs : 0; }

uint32_t RetryPauseMs(int nRetry) {
    const int nShift = std::max(0, std::min(nRetry, kMaxTransferRetries) - 1);
    return kFirstRetryPauseMs << nShift;
}

bool MayRetry(int nRetriesDone, uint64_t nBudgetLeftMs) {
    if (nRetriesDone < 0 || nRetriesDone >= kMaxTransferRetries) return false;
    return nBudgetLeftMs > RetryPauseMs(nRetriesDone + 1);
}
