/*
 * Decides a URL's proxy by asking the automatic sources through m_asker, then falling back to the
 * named proxy. ParseProxyTarget and ProxyCacheKey reduce the URL to scheme, host and port, under
 * which the decision is kept in m_decided. Decide changes that map and the two off flags without a
 * lock, so calls on one object must not overlap.
 */
#include "proxy/ProxyDecision.h"

#include <utility>

namespace {

const char* SourceName(AutoProxySource source) {
    return source == AutoProxySource::kDetect ? "auto-detected configuration" : "configuration script";
}

}  // namespace

// A source the settings do not name starts switched off. The flags read m_settings, not the
// moved-from parameter, which relies on m_settings being declared first.
CProxyDecider::CProxyDecider(ProxySettings settings, Asker asker)
    : m_settings(std::move(settings)),
      m_asker(std::move(asker)),
      m_bDetectOff(!m_settings.bAutoDetect),
      m_bScriptOff(m_settings.strAutoConfigUrl.empty()) {}

ProxyDecision CProxyDecider::Decide(const std::string& url) {
    ProxyTarget target;
    // Not kept in m_decided, so the same bad URL comes back with bNew true each time.
    if (!ParseProxyTarget(url, &target)) return ProxyDecision{std::string(), "not an http or https URL", true};
    const std::string key = ProxyCacheKey(target);
    const auto found = m_decided.find(key);
    if (found != m_decided.end()) {
        ProxyDecision kept = found->second;
        kept.bNew = false;
        return kept;
    }

    ProxyDecision decision;
    bool bAsked = false;
    bool bAnswered = false;
    // Auto-detection before the script, as Windows asks them.
    for (AutoProxySource source : {AutoProxySource::kDetect, AutoProxySource::kScript}) {
        // A reference, so that setting it below switches the source off for later hosts too.
        bool& bOff = source == AutoProxySource::kDetect ? m_bDetectOff : m_bScriptOff;
        if (bOff) continue;
        bAsked = true;
        const AutoProxyAnswer answer = m_asker(url, source);
        if (answer.kind == AutoProxyAnswer::Kind::kProxy) {
            decision.strProxy = ProxyFromAutoAnswer(answer.strList, target.strScheme);
            decision.strWhy = SourceName(source);
            // An answer without a usable proxy still counts as answered: the transfer goes direct,
            // and neither the script nor the named proxy is tried.
            if (decision.strProxy.empty()) decision.strWhy += " names no usable proxy";
            bAnswered = true;
            break;
        }
        if (answer.kind == AutoProxyAnswer::Kind::kDirect) {
            decision.strWhy = std::string(SourceName(source)) + " says direct";
            bAnswered = true;
            break;
        }
        // kFailedHere leaves the source on, so the next new host asks it again.
        if (answer.kind == AutoProxyAnswer::Kind::kUnavailable) bOff = true;
    }
    if (!bAnswered) {
        // What Windows falls back to: the named proxy, else direct.
        decision.strProxy = NamedProxyFor(m_settings, target);
        if (!decision.strProxy.empty()) {
            decision.strWhy = "named proxy";
        } else if (ProxyForScheme(m_settings.strProxy, target.strScheme).empty()) {
            // NamedProxyFor returns empty both for no proxy and for a bypassed host; asking
            // ProxyForScheme again tells the two apart for the log.
            decision.strWhy = "no proxy named";
        } else {
            decision.strWhy = "bypass list";
        }
        if (bAsked) decision.strWhy += ", no automatic configuration";
    }
    decision.bNew = true;
    // Fallback decisions are kept as well, so a host whose script lookup failed once stays with
    // the named proxy or direct.
    m_decided[key] = decision;
    return decision;
}
