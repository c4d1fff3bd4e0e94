// What a download over ranges starts from, over plain data.
#pragma once

#include <cstdint>
#include <string>

#include "net/ByteRanges.h"
#include "net/RangePlan.h"

class CDownloadTap;

// What a download over ranges starts from.
struct RangeJob {
    uint64_t nTotal = 0;         // the file's whole length
    std::string validator;       // sent in If-Range with every range
    CByteRanges kept;            // bytes of the file already in it
    RangeSettings settings;
    uint64_t nLimitBytes = UINT64_MAX;  // the whole may not be longer
    uint64_t nTimeoutMs = 0;            // the download as a whole; 0: no bound
    CDownloadTap* pTap = nullptr;       // told the file's bytes in order, as its MD5 is
};
