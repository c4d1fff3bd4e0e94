// One connection of a download over ranges and the range it is asked for:
// its easy handle, set up as every transfer of the client is, the request
// of one range with If-Range, what its answer was judged to be, and its line
// in the run log.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/ByteRanges.h"
#include "net/CurlHandles.h"
#include "net/CurlProxy.h"
#include "net/CurlSetup.h"
#include "net/DownloadAnswer.h"
#include "net/RangePlan.h"

// How a range's answer was judged.
enum class Verdict { kPending, kTake, kWholeFile, kMismatch, kRefused };

struct CRange {
    void* pOwner = nullptr;  // the download its callbacks report to
    UniqueCurl easy;
    CCurlProxy proxy;        // the route of this handle's transfers
    bool bBusy = false;      // in the multi handle
    bool bRetired = false;   // given up for this download
    int nFailures = 0;       // in a row
    uint64_t nNotBeforeMs = 0;
    // The request in flight.
    ByteRange asked;
    ByteRange piece;  // what it brings: asked, its end lowered by a short answer or a split
    uint64_t nNext = 0;
    uint64_t nBatchAt = 0;  // where the batch's bytes go in the file
    std::vector<char> batch;
    DownloadAnswer answer;
    std::string contentRange;
    Verdict verdict = Verdict::kPending;
    bool bWriteFailed = false;
    bool bThrew = false;
    bool bTakenOver = false;  // stopped for bringing nothing; another took its rest
    uint64_t nAskedMs = 0;
    uint64_t nFirstByteMs = 0;
    uint64_t nLastByteMs = 0;
    uint64_t nBytes = 0;  // of this request
};

// The options every request on r's handle keeps: the shared connections, the
// callbacks (their data is r), TLS, the client's settings, one connection per
// range over HTTP/1.1, the request headers (no content coding, If-Range).
bool SetUpRangeHandle(CRange& r, CURLSH* pShare, curl_slist* pHeaders, const std::string& url,
                      const TransferSettings& transfer, curl_write_callback pWrite, curl_write_callback pHeader);

// Asks for piece on r's handle (protocols by the URL's scheme, the route the
// network settings give it, the range, what is left of the time) and adds it
// to pMulti. r's request state starts afresh.
CURLcode AskRange(CRange& r, CURLM* pMulti, const std::string& url, const ByteRange& piece, uint64_t nNowMs,
                  uint64_t nDeadlineMs);

// How r stands, for the choice of a range to split or take over.
RangeInFlight InFlightOf(const CRange& r, uint64_t nNowMs);

// "GET URL bytes FIRST-LAST: status S, curl C (...), N bytes, T ms", then
// what the proxy or a refused redirect says of it.
void LogRangeRequest(CRange& r, const std::string& logUrl, const std::string& url, CURLcode rc, long nStatus,
                     uint64_t nNowMs);
