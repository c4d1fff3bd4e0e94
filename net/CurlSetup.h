// What every libcurl handle of the updater is set up with, shared by the
// client's own handle and the handles of a download over ranges.
#pragma once

#include <curl/curl.h>

#include <string>

#include "net/UrlProtocols.h"

// libcurl's receive buffer for downloads: a large buffer means fewer, larger
// chunks.
inline constexpr long kDownloadBufferBytes = 512 * 1024;
// An empty header removes libcurl's own: package requests offer no content
// coding, so that a range counts the file's own bytes. libcurl still decodes
// an encoding a server sends unasked, since CURLOPT_ACCEPT_ENCODING stays set.
inline constexpr char kNoAcceptEncodingHeader[] = "Accept-Encoding:";
inline constexpr char kIfRangeHeader[] = "If-Range: ";

// The settings a client's user makes once, which every transfer of the
// client follows (0 or empty: libcurl's default).
struct TransferSettings {
    std::string userAgent;
    long nConnectTimeoutSeconds = 0;
    long nLowSpeedBytes = 0;
    long nLowSpeedSeconds = 0;
};

// Peer and host verified against the build's trust store (a bundle beside
// the executable, or the Windows store), OpenSSL's read-ahead, the redirect
// bound.
void EnableTls(CURL* pCurl);

// The protocols a request and its redirects may use; CURLE_OK or the
// transfer must not start.
CURLcode RestrictProtocols(CURL* pCurl, const AllowedProtocols& protocols);

void ApplyTransferSettings(CURL* pCurl, const TransferSettings& settings);

// The curl codes of a line that failed under a transfer (no connection,
// dropped, timed out, stalled), as opposed to an answer that was refused.
bool IsDroppedCode(int nCode);
