// Hands the system proxy's decision for one transfer to a libcurl handle, and
// keeps every redirect of the transfer on the route the settings give it.
#pragma once

#include <curl/curl.h>

#include <string>

class CCurlProxy {
public:
    // Sets the proxy (empty: direct) and an empty exception list on every
    // transfer, so that libcurl's own environment variables never choose a
    // route; https goes through a CONNECT tunnel, so its certificate is
    // checked end to end as on a direct line. CURLE_OK, else the transfer
    // must not start (logged).
    CURLcode Apply(CURL* pCurl, const char* lpUrl);

    // After the transfer: a proxy that would not carry it for want of
    // credentials (407), or a redirect refused for its route, is logged.
    void LogOutcome(const char* lpMethod, const std::string& url);

    const std::string& Proxy() const { return m_strProxy; }
    long ConnectCode() const { return m_nConnectCode; }
    bool AuthenticationRefused() const { return m_bAuthRefused; }
    bool RedirectRefused() const { return m_bRedirectRefused; }

private:
    static int PrereqCallback(void* lpSelf, char*, char*, int, int);

    CURL* m_pCurl = nullptr;
    std::string m_strProxy;  // the route of the transfer's first request
    long m_nConnectCode = 0;
    bool m_bAuthRefused = false;
    bool m_bRedirectRefused = false;
};
