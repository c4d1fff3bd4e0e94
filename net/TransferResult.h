// What one transfer is given by its caller, and what it gives back. No
// libcurl here: the window and the fetch read these without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "net/DownloadAnswer.h"
#include "net/TransferRefusal.h"

class CDownloadStartCallback;
class CHandOverCallback;
class CDownloadTap;
class CHttpClientCallback;
class CRangeEventCallback;

// The route of a transfer, as the system's network settings gave it.
struct ProxyRoute {
    std::string strProxy;           // "http://host:port", or empty: direct
    long nConnectCode = 0;          // the proxy's answer to CONNECT, 0 when none was asked
    bool bAuthRefused = false;      // the proxy wanted credentials the logged-on user's did not satisfy (407)
    bool bRedirectRefused = false;  // a redirect's host is routed otherwise: not followed
};

// A download that stopped so that the rest of its file is fetched another
// way: no failure, the caller decides what comes next.
enum class HandOver {
    kNone,
    kToRanges,     // DownloadFile: the answer made the file worth ranges; what came is in the file
    kToOneStream,  // DownloadRanges: a range was answered with 200 (the validator changed, or the server
                   // ignores ranges): one stream must fetch the file
};

// What one call brings with it; nothing of it stays with the client.
struct TransferOptions {
    // Progress (lpUrl null) and the failure report of a download (its URL,
    // -1.0, -1.0); nullptr: none.
    CHttpClientCallback* pProgress = nullptr;
    // DownloadFile: told of the body's start; asked whether to hand over.
    CDownloadStartCallback* pStart = nullptr;
    CHandOverCallback* pHandOver = nullptr;
    // DownloadRanges: told how the ranges share the work out.
    CRangeEventCallback* pRangeEvents = nullptr;
    // Downloads: told the file's bytes in order, as its MD5 is.
    CDownloadTap* pTap = nullptr;
    // Downloads stop once the server announces, or has sent, more than this
    // many bytes (after content decoding).
    uint64_t nLimitBytes = std::numeric_limits<uint64_t>::max();
    // The transfer as a whole, in milliseconds; 0: the client's own bound.
    long nTimeoutMs = 0;
    // DownloadFile: where the file continues (nOffset 0: created anew).
    DownloadResume resume;
};

// What one transfer came to.
struct TransferResult {
    bool bOk = false;
    int nCurlCode = 0;
    long nStatus = 0;  // the final status, 0 when none came
    TransferRefusal refusal = TransferRefusal::kNone;
    HandOver handOver = HandOver::kNone;
    uint64_t nAnnounced = 0;  // downloads: the whole length the server announced, 0: none
    std::string md5;          // downloads: 32 lowercase hex digits of the bytes in the file
    ProxyRoute route;
    // The line failed (no connection, dropped, timed out, stalled) rather
    // than an answer or a refusal: trying again may help.
    bool bDropped = false;
    // No connection to the first hop at all (the server, or the proxy the
    // settings name): no name, no route, refused, or no answer within the
    // connect limit. A peer that connected and then failed, refused the
    // tunnel, stalled or never finished its TLS handshake is not this.
    bool bNoConnection = false;
    // Post: every header block received, then the body; Get: the body.
    std::string body;
    size_t nHeaderBytes = 0;  // Post: the header blocks in front of the body
};
