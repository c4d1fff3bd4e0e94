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
#include "net/RangeBook.h"
#include "net/RangePlan.h"

// How a range's answer was judged.
enum class Verdict { kPending, kTake, kWholeFile, kMismatch, kRefused };

// Where a connection stands in its download.
enum class LinkState {
    kIdle,     // no request in flight
    kBusy,     // its request is in the multi handle
    kRetired,  // given up for this download
};

// Why a request was stopped before its answer ended, the weightiest last:
// a receiver that threw outweighs a write that failed, which outweighs a
// take-over.
enum class RequestStop { kNone, kTakenOver, kWriteFailed, kThrew };

struct CRange {
    void* pOwner = nullptr;  // the download its callbacks report to
    size_t nSlot = 0;        // its place among the download's connections
    UniqueCurl easy;
    CCurlProxy proxy;        // the route of this handle's transfers
    LinkState state = LinkState::kIdle;
    int nFailures = 0;       // in a row
    uint64_t nNotBeforeMs = 0;
    // The request in flight.
    ByteRange asked;        // what it brings is the download's CRangeBook's to say
    uint64_t nBatchAt = 0;  // where the batch's bytes go in the file
    std::vector<char> batch;
    DownloadAnswer answer;
    std::string contentRange;
    Verdict verdict = Verdict::kPending;
    RequestStop stop = RequestStop::kNone;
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

// How r stands, holding claim, for the choice of a range to split or take over.
RangeInFlight InFlightOf(const CRange& r, const RangeClaim& claim, uint64_t nNowMs);

// Records why r's request stops, unless a weightier reason already did.
inline void StopRequest(CRange& r, RequestStop why) {
    if (why > r.stop) r.stop = why;
}

// "GET URL bytes FIRST-LAST: status S, curl C (...), N bytes, T ms", then
// what the proxy or a refused redirect says of it.
void LogRangeRequest(CRange& r, const std::string& logUrl, const std::string& url, CURLcode rc, long nStatus,
                     uint64_t nNowMs);
