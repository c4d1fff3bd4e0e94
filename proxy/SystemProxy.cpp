#include "proxy/SystemProxy.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>
#include <utility>

#include "base/Charset.h"
#include "base/Handles.h"
#include "base/RunLog.h"

namespace {

// How long one automatic configuration answer may take, the script's fetch
// and its first run included (loading the script engine took 3 s under Wine
// on a busy machine). A source that does not answer in time is not asked
// again during the run.
// Auto-detection: Windows turns it on by default and most networks have no
// discovery server, where "none found" comes in well under a second; a
// network that is slow to say so must not hold every run for long.
constexpr DWORD kDetectWaitMs = 5000;
// A script the user named: as long as a whole update request may take.
constexpr DWORD kScriptWaitMs = 10000;

struct WinHttpTraits {
    static HINTERNET Invalid() noexcept { return nullptr; }
    static bool IsValid(HINTERNET h) noexcept { return h != nullptr; }
    static void Close(HINTERNET h) noexcept { ::WinHttpCloseHandle(h); }
};
using UniqueWinHttp = UniqueResource<HINTERNET, WinHttpTraits>;

// The strings WinHTTP hands over are the caller's to GlobalFree.
struct GlobalStringTraits {
    static LPWSTR Invalid() noexcept { return nullptr; }
    static bool IsValid(LPWSTR p) noexcept { return p != nullptr; }
    static void Close(LPWSTR p) noexcept { ::GlobalFree(p); }
};
using UniqueGlobalString = UniqueResource<LPWSTR, GlobalStringTraits>;

std::string Utf8Of(const UniqueGlobalString& s) { return s ? WideToUtf8(s.Get()) : std::string(); }

ProxySettings ReadSettings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        runlog::Printf("proxy settings: cannot be read (error %lu), direct connections", GetLastError());
        return ProxySettings();
    }
    const UniqueGlobalString autoConfigUrl(config.lpszAutoConfigUrl);
    const UniqueGlobalString proxy(config.lpszProxy);
    const UniqueGlobalString bypass(config.lpszProxyBypass);
    ProxySettings settings;
    settings.bAutoDetect = config.fAutoDetect != FALSE;
    settings.strAutoConfigUrl = Utf8Of(autoConfigUrl);
    settings.strProxy = Utf8Of(proxy);
    settings.strBypass = Utf8Of(bypass);
    runlog::Printf(
        "proxy settings: auto-detect %s, script %s, proxy %s, bypass %s", settings.bAutoDetect ? "on" : "off",
        settings.strAutoConfigUrl.empty() ? "none" : runlog::UrlWithoutQuery(settings.strAutoConfigUrl).c_str(),
        settings.strProxy.empty() ? "none" : settings.strProxy.c_str(),
        settings.strBypass.empty() ? "none" : settings.strBypass.c_str());
    return settings;
}

// Errors after which the source has nothing to say for any URL this run.
bool SourceUnavailable(DWORD nError) {
    switch (nError) {
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_TIMEOUT:
        return true;
    default:
        return false;
    }
}

// One question to WinHTTP, asked on a thread of its own so that its time can
// be bounded. The job outlives a waiter that gave up.
struct AutoProxyJob {
    std::wstring strUrl;
    std::wstring strScriptUrl;
    AutoProxySource source = AutoProxySource::kDetect;
    AutoProxyAnswer answer;
};

DWORD WaitFor(AutoProxySource source) { return source == AutoProxySource::kDetect ? kDetectWaitMs : kScriptWaitMs; }

AutoProxyAnswer AskWinHttp(const AutoProxyJob& job) {
    AutoProxyAnswer answer;
    UniqueWinHttp session(
        WinHttpOpen(L"autoupdate", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        answer.nError = GetLastError();
        return answer;
    }
    const int nWait = static_cast<int>(WaitFor(job.source));
    WinHttpSetTimeouts(session.Get(), nWait, nWait, nWait, nWait);
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    // One source per call: Wine refuses both flags together (error 87), and
    // Windows, given both, asks them in this same order.
    if (job.source == AutoProxySource::kDetect) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = job.strScriptUrl.c_str();
    }
    // The script's server may ask for the logged-on user, like the proxy.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info = {};
    const BOOL bOk = WinHttpGetProxyForUrl(session.Get(), job.strUrl.c_str(), &options, &info);
    const DWORD nError = bOk ? 0 : GetLastError();
    const UniqueGlobalString proxy(info.lpszProxy);
    const UniqueGlobalString bypass(info.lpszProxyBypass);
    if (!bOk) {
        answer.kind =
            SourceUnavailable(nError) ? AutoProxyAnswer::Kind::kUnavailable : AutoProxyAnswer::Kind::kFailedHere;
        answer.nError = nError;
    } else if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && proxy) {
        answer.kind = AutoProxyAnswer::Kind::kProxy;
        answer.strList = Utf8Of(proxy);
    } else {
        answer.kind = AutoProxyAnswer::Kind::kDirect;
    }
    return answer;
}

DWORD WINAPI AutoProxyThread(LPVOID lpJob) {
    const std::unique_ptr<std::shared_ptr<AutoProxyJob>> job(static_cast<std::shared_ptr<AutoProxyJob>*>(lpJob));
    try {
        (*job)->answer = AskWinHttp(**job);
    } catch (...) {
        (*job)->answer = AutoProxyAnswer();
    }
    return 0;
}

const char* SourceText(AutoProxySource source) {
    return source == AutoProxySource::kDetect ? "auto-detection" : "configuration script";
}

AutoProxyAnswer AskBounded(const std::string& url, AutoProxySource source, const std::string& scriptUrl,
                           DWORD nWaitMs) {
    if (nWaitMs == 0) {
        // Nothing is known of the source: a later URL may still ask it.
        runlog::Printf("proxy %s: no time left to ask it for %s", SourceText(source),
                       runlog::UrlWithoutQuery(url).c_str());
        AutoProxyAnswer answer;
        answer.kind = AutoProxyAnswer::Kind::kFailedHere;
        return answer;
    }
    auto job = std::make_shared<AutoProxyJob>();
    job->strUrl = Utf8ToWide(url);
    job->strScriptUrl = Utf8ToWide(scriptUrl);
    job->source = source;
    auto holder = std::make_unique<std::shared_ptr<AutoProxyJob>>(job);
    const DWORD nStart = GetTickCount();
    UniqueHandle thread(CreateThread(nullptr, 0, &AutoProxyThread, holder.get(), 0, nullptr));
    if (!thread) {
        runlog::Printf("proxy %s: no thread to ask it (error %lu)", SourceText(source), GetLastError());
        return AutoProxyAnswer();
    }
    holder.release();  // the thread owns its reference now
    if (WaitForSingleObject(thread.Get(), nWaitMs) != WAIT_OBJECT_0) {
        // The thread ends by itself once WinHTTP gives up; its job stays
        // alive with it.
        runlog::Printf("proxy %s: no answer within %lu ms, not asked again this run", SourceText(source),
                       nWaitMs);
        return AutoProxyAnswer();
    }
    const AutoProxyAnswer answer = job->answer;
    const DWORD nMs = GetTickCount() - nStart;
    switch (answer.kind) {
    case AutoProxyAnswer::Kind::kUnavailable:
        runlog::Printf("proxy %s: unavailable (error %lu, %lu ms), not asked again this run", SourceText(source),
                       answer.nError, nMs);
        break;
    case AutoProxyAnswer::Kind::kFailedHere:
        runlog::Printf("proxy %s: no answer for %s (error %lu, %lu ms)", SourceText(source),
                       runlog::UrlWithoutQuery(url).c_str(), answer.nError, nMs);
        break;
    default:
        runlog::Printf("proxy %s for %s: %s (%lu ms)", SourceText(source), runlog::UrlWithoutQuery(url).c_str(),
                       answer.kind == AutoProxyAnswer::Kind::kProxy ? answer.strList.c_str() : "direct", nMs);
        break;
    }
    return answer;
}

// The run's decider. The flow thread's requests and the download thread's
// never overlap in time, but the lock keeps that from mattering.
class CSystemProxy {
public:
    CSystemProxy()
        : m_settings(ReadSettings()), m_decider(m_settings, [this](const std::string& url, AutoProxySource source) {
              return AskBounded(url, source, m_settings.strAutoConfigUrl, WaitLeft(source));
          }) {}

    ProxyDecision Decide(const std::string& url, DWORD nWaitLimitMs) {
        AcquireSRWLockExclusive(&m_lock);
        struct Unlock {
            SRWLOCK* p;
            ~Unlock() { ReleaseSRWLockExclusive(p); }
        } unlock{&m_lock};
        m_nWaitLimitMs = nWaitLimitMs;
        m_nDecideStart = GetTickCount64();
        return m_decider.Decide(url);
    }

private:
    // The source's own wait, or what is left of the decision's limit if less.
    DWORD WaitLeft(AutoProxySource source) const {
        const DWORD nOwn = WaitFor(source);
        if (m_nWaitLimitMs == kAutoProxyOwnWaits) return nOwn;
        const ULONGLONG nSpent = GetTickCount64() - m_nDecideStart;
        const ULONGLONG nLeft = nSpent >= m_nWaitLimitMs ? 0 : m_nWaitLimitMs - nSpent;
        return nLeft < nOwn ? static_cast<DWORD>(nLeft) : nOwn;
    }

    SRWLOCK m_lock = SRWLOCK_INIT;
    // The limit of the decision being made (under the lock).
    DWORD m_nWaitLimitMs = kAutoProxyOwnWaits;
    ULONGLONG m_nDecideStart = 0;
    const ProxySettings m_settings;
    CProxyDecider m_decider;
};

}  // namespace

ProxyDecision SystemProxyFor(const char* lpUrl, DWORD nWaitLimitMs) {
    static CSystemProxy s_proxy;
    const std::string url = lpUrl ? lpUrl : "";
    ProxyDecision decision = s_proxy.Decide(url, nWaitLimitMs);
    if (decision.bNew) {
        runlog::Printf("proxy for %s: %s (%s)", runlog::UrlWithoutQuery(url).c_str(),
                       decision.strProxy.empty() ? "direct" : decision.strProxy.c_str(), decision.strWhy.c_str());
    }
    return decision;
}
