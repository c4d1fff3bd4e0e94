// The bounds of one run's download stage, over plain data: how many packages
// it fetches, its time budget, and the retries of a dropped transfer.
#pragma once

#include <cstddef>
#include <cstdint>

// A dropped transfer is tried again from what it kept this many times before
// the package counts as failed.
inline constexpr int kMaxTransferRetries = 3;
// The pause before the first retry; each further one doubles it.
inline constexpr uint32_t kFirstRetryPauseMs = 1000;

// How many of nListed packages this run fetches: the first nCap of them.
size_t PackagesThisRun(size_t nListed, size_t nCap);

// Milliseconds left of a budget ending at nDeadlineMs, at nNowMs; 0 once spent.
uint64_t BudgetLeftMs(uint64_t nDeadlineMs, uint64_t nNowMs);

// The pause before retry nRetry (1 for the first).
uint32_t RetryPauseMs(int nRetry);

// Whether a dropped transfer is tried again: retries left, and the budget
// outlasts the pause before it.
bool MayRetry(int nRetriesDone, uint64_t nBudgetLeftMs);
