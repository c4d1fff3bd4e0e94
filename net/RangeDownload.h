// A download over several ranges at once: libcurl's multi interface drives
// one easy handle for each range in flight, every one routed, checked and
// bounded as a single transfer is. Each range is asked with If-Range and
// written at its own offset; a dropped range continues on its own, a slow one
// is split, and the file's digest is computed in order as its prefix grows.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "net/CurlSetup.h"
#include "net/RangeJob.h"
#include "net/TransferCallbacks.h"
#include "net/TransferRefusal.h"
#include "net/TransferResult.h"

enum class RangeOutcome {
    kComplete,   // every byte is in the file; md5 is its digest
    kDropped,    // every connection failed on the line, or the time ran out: what is written stays
    kWholeFile,  // a range was answered with 200 (another validator, or ranges ignored): one stream must take over
    kMismatch,   // a range came from another file or another place: the kept bytes are of no use
    kStatus,     // the last connection's range was answered with another status (nStatus)
    kTooLarge,   // the whole is longer than the limit
    kFailed,     // the file could not be written or read, a receiver failed, or libcurl refused (nCurlCode)
};

struct RangeResult {
    RangeOutcome outcome = RangeOutcome::kFailed;
    int nCurlCode = 0;          // the transfer that ended the download, when one did
    long nStatus = 0;           // its status, 0 when none came
    bool bReceiverFailed = false;  // a receiver threw (or memory ran out); nothing escaped libcurl
    std::string md5;            // kComplete
    std::string contentRange;   // kMismatch: the answer's Content-Range
    std::string etag;           // kWholeFile, kMismatch: the answer's own validators
    std::string lastModified;
    ByteRange asked;            // kMismatch: the range asked for
    uint64_t nReceived = 0;     // body bytes taken in this download
    unsigned nRequests = 0;
};

// Fetches what job.kept lacks of lpUrl into lpFilePath. Handles share pShare
// (connections, TLS sessions, names) with the caller's own transfers, so
// connections stay open from one range, and one file, to the next.
// The options bound it (size limit, time) and name its receivers: progress
// as for one transfer (one total, every range's bytes counted, the kept ones
// included), the tap, the range events; pRecord is told the bytes written.
RangeResult DownloadRanges(CURLSH* pShare, const TransferSettings& transfer, const char* lpUrl,
                           const wchar_t* lpFilePath, const RangeJob& job, const TransferOptions& options,
                           CRangeRecordCallback* pRecord);

// What the client says of a download over ranges that did not complete: its
// refusal (kNone for a line that failed, a status, or a range that came back
// whole), and the facts of the refusal's log line.
TransferRefusal RefusalOfRanges(const RangeResult& result, const RangeJob& job, uint64_t nLimitBytes,
                                RefusalFacts& facts);
