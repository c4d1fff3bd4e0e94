// The proxy rules of the network settings Windows keeps for the user, as
// plain functions over plain text: which proxy a URL's host is reached
// through. The settings are read and the automatic configuration asked
// elsewhere (net/SystemProxy).
#pragma once

#include <string>

// The current user's settings as Windows' Internet Options store them, UTF-8.
struct ProxySettings {
    bool bAutoDetect = false;      // "Automatically detect settings" (WPAD)
    std::string strAutoConfigUrl;  // "Use automatic configuration script"
    std::string strProxy;          // "host:port", or "http=host:port;https=host:port"
    std::string strBypass;         // "<local>;*.example.com;10.*"
};

// The parts of a URL that the rules look at.
struct ProxyTarget {
    std::string strScheme;  // lower case
    std::string strHost;    // lower case; an IPv6 literal keeps its brackets
    int nPort = 0;          // as written, else the scheme's default
};

// False for anything but an http or https URL with a host.
bool ParseProxyTarget(const std::string& url, ProxyTarget* pTarget);

// The proxy a proxy list names for a scheme, as libcurl takes it
// ("http://host:port"), or "" when the list names none for it. An entry
// "scheme=host:port" serves its scheme only and wins over an entry without a
// scheme, which serves every scheme. A missing port is 80, as Windows takes it.
std::string ProxyForScheme(const std::string& list, const std::string& scheme);

// True when the bypass list exempts the target from the named proxy:
// "<local>" matches host names without a dot, "*" matches any run of
// characters, an entry may carry a scheme ("http://...") or a port (":8080"),
// which must then match too. Loopback hosts are exempt as on Windows unless
// the list holds "<-loopback>".
bool BypassMatches(const std::string& bypass, const ProxyTarget& target);

// The named proxy for a target (the bypass list applied), "" for direct.
std::string NamedProxyFor(const ProxySettings& settings, const ProxyTarget& target);

// The first proxy of an automatic configuration's answer (WinHttpGetProxyForUrl
// lists "host:port" entries, a PAC "PROXY a; DIRECT" arrives as "a"), as
// libcurl takes it; "" when it names none.
std::string ProxyFromAutoAnswer(const std::string& list, const std::string& scheme);

// What an automatic configuration's answer is kept under for the run: the
// scheme, host and port of the URL.
std::string ProxyCacheKey(const ProxyTarget& target);
