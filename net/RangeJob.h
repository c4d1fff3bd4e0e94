// What a download over ranges starts from, over plain data.
#pragma once

#include <cstdint>
#include <string>

#include "net/ByteRanges.h"
#include "net/RangePlan.h"

// What a download over ranges starts from.
struct RangeJob {
    uint64_t nTotal = 0;         // the file's whole length
    std::string validator;       // sent in If-Range with every range
    CByteRanges kept;            // bytes of the file already in it
    RangeSettings settings;
};
