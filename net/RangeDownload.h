// A download over several ranges at once: libcurl's multi interface drives
// one easy handle for each range in flight, every one routed, checked and
// bounded as a single transfer is. Each range is asked with If-Range and
// written at its own offset; a dropped range continues on its own, a slow one
// is split, and the file's digest is computed in order as its prefix grows.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "net/ByteRanges.h"
#include "net/DownloadTap.h"
#include "net/CurlSetup.h"
#include "net/RangePlan.h"
#include "net/TransferCallbacks.h"
#include "net/TransferRefusal.h"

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
// connections stay open from one range, and one package, to the next.
// Progress goes to pProgress as for one transfer: one total, every range's
// bytes counted, the kept ones included.
RangeResult DownloadRanges(CURLSH* pShare, const TransferSettings& transfer, const char* lpUrl,
                           const wchar_t* lpFilePath, const RangeJob& job, CHttpClientCallback* pProgress,
                           const char* lpProgressUrl, CRangeRecordCallback* pRecord);

// What the client says of a download over ranges that did not complete: its
// refusal (kNone for a line that failed or a status), and the facts of the
// refusal's log line.
TransferRefusal RefusalOfRanges(const RangeResult& result, const RangeJob& job, RefusalFacts& facts);
