// Which protocols a transfer may use, decided by its URL's scheme: an https
// request never continues in clear text, not even through a redirect.
#pragma once

#include <string>

enum class UrlScheme { kHttps, kHttp, kOther };

// The URL's scheme, letters in any case; kOther for any other scheme and for
// a URL without one (libcurl would guess plain http for it).
UrlScheme SchemeOfUrl(const std::string& url);

// libcurl protocol lists (CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR).
struct AllowedProtocols {
    const char* lpRequest;
    const char* lpRedirect;
};

// https: https only, for the request and every redirect. http: the request in
// clear text (the caller decides whether that is acceptable) and redirects to
// http or https. Anything else, a URL without a scheme included: https only,
// so libcurl refuses the URL before it connects.
AllowedProtocols ProtocolsForUrl(const std::string& url);
