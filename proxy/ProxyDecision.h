// The proxy of each transfer of one run, decided as Windows decides it: the
// automatic configuration first (auto-detection, then the configuration
// script), then the named proxy with its bypass list, else direct. Each
// host's decision is kept for the run, and an automatic source that cannot
// answer (no discovery server, a script that cannot be fetched, no answer in
// time) is not asked again. Plain logic: the asking is handed in.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "proxy/ProxyRules.h"

enum class AutoProxySource { kDetect, kScript };

// What one automatic source said for one URL.
struct AutoProxyAnswer {
    enum class Kind {
        kProxy,        // strList names the proxies, WinHTTP's way ("host:port;...")
        kDirect,       // the configuration says direct
        kFailedHere,   // no answer for this URL; the next source or the named proxy serves it
        kUnavailable,  // no answer this run: nothing discovered, the script not fetched, too slow
    };
    Kind kind = Kind::kUnavailable;
    std::string strList;
    unsigned long nError = 0;  // the system's error code, for the run log
};

struct ProxyDecision {
    std::string strProxy;  // libcurl's CURLOPT_PROXY: "" direct, else "http://host:port"
    std::string strWhy;    // for the run log
    bool bNew = true;      // false when the run already decided for this host
};

class CProxyDecider {
public:
    using Asker = std::function<AutoProxyAnswer(const std::string& url, AutoProxySource source)>;

    CProxyDecider(ProxySettings settings, Asker asker);

    ProxyDecision Decide(const std::string& url);

private:
    ProxySettings m_settings;
    Asker m_asker;
    bool m_bDetectOff;
    bool m_bScriptOff;
    std::map<std::string, ProxyDecision> m_decided;  // by ProxyCacheKey
};
