#include "check/UpdateCheck.h"

#include <utility>

#include "BuildConfig.h"
#include "base/Charset.h"
#include "net/HttpClient.h"
#include "proxy/SystemProxy.h"
#include "net/UserAgent.h"
#include "ledger/PackageLedger.h"

namespace {

constexpr char kTimePath[] = "/client_api/v1/ts";
constexpr char kUpdatePath[] = "/client_api/v1/update";
// The one wait of a check for a service that does not answer at all.
constexpr ULONGLONG kReachWaitMs = static_cast<ULONGLONG>(build_config::kConnectTimeoutSeconds) * 1000;
// The part of it the system proxy's automatic configuration may take.
constexpr DWORD kAutoProxyShareMs = static_cast<DWORD>(kReachWaitMs / 2);

void SetError(int* pnError, int nCode) {
    if (pnError != nullptr) *pnError = nCode;
}

// Both requests carry the same headers and bounds, so that a stalled service
// cannot hold the run.
void ConfigureCheckClient(HttpClient& client, const std::string& curVersion) {
    client.SetFormHeader();
    const std::string userAgent = UpdateUserAgent(curVersion);
    client.SetUserAgent(userAgent.c_str());
    client.SetTimeout(build_config::kRequestTimeoutSeconds);
    client.SetConnectTimeout(build_config::kConnectTimeoutSeconds);
}

}  // namespace

bool ReadServerTime(const char* lpText, int64_t* pTs) {
    int64_t ts = 0;
    if (pTs == nullptr || !ReadCodeAndTsText(lpText, ts)) return false;
    *pTs = ts;
    return true;
}

ServerTime FetchServerTime(const std::string& curVersion, int64_t& ts) {
    const ULONGLONG nStart = ::GetTickCount64();
    const std::string url = std::string(build_config::kServiceUrl) + kTimePath;
    // The route first, so that its time counts against the wait: the
    // automatic configuration may take half of it, the connection always
    // keeps the rest. The decision is kept for the host, so the transfer
    // below and the update request use it without asking again.
    try {
        SystemProxyFor(url.c_str(), kAutoProxyShareMs);
    } catch (...) {
        // The transfer asks again and reports what fails.
    }
    HttpClient client;
    ConfigureCheckClient(client, curVersion);
    const ULONGLONG nSpent = ::GetTickCount64() - nStart;
    client.SetConnectTimeoutMs(nSpent >= kReachWaitMs ? 1L : static_cast<long>(kReachWaitMs - nSpent));
    const TransferResult got = client.Get(url.c_str());
    if (!got.bOk) return got.bNoConnection ? ServerTime::kUnreachable : ServerTime::kLocalClock;
    return ReadServerTime(got.body.c_str(), &ts) ? ServerTime::kAnswered : ServerTime::kLocalClock;
}

UpdateResponse PostUpdateRequest(const std::string& curVersion, const std::string& body) {
    HttpClient client;
    ConfigureCheckClient(client, curVersion);
    const std::string url = std::string(build_config::kServiceUrl) + kUpdatePath;
    UpdateResponse response;
    TransferResult posted = client.Post(url.c_str(), body.c_str());
    response.bPosted = posted.bOk;
    response.nHeaderSize = static_cast<long>(posted.nHeaderBytes);
    if (response.bPosted) response.strText = std::move(posted.body);
    return response;
}

bool ApplyUpdateResponse(UpdateCheckState& state, const std::wstring& clientDir, const UpdateResponse& response,
                         int* pnError) {
    if (!response.bPosted) {
        SetError(pnError, kCheckErrorRequestFailed);
        return false;
    }
    // The response text holds every header block received, then the body.
    size_t skip = response.nHeaderSize > 0 ? static_cast<size_t>(response.nHeaderSize) : 0;
    if (skip > response.strText.size()) skip = response.strText.size();
    const std::string body = response.strText.substr(skip);

    // The answer must carry a valid code and ts, although its ts is not used.
    int64_t ts = 0;
    if (!ReadServerTime(body.c_str(), &ts)) {
        SetError(pnError, kCheckErrorUnusableAnswer);
        return false;
    }
    // Converted before parsing: raw UTF-8 text reaches the state in the ANSI
    // code page, while \u escapes become UTF-8 inside the parser.
    const std::string answer = Utf8ToAnsi(body);
    UpdateAnswerData data;
    if (!ReadUpdateAnswer(answer.c_str(), data)) {
        SetError(pnError, kCheckErrorUnusableAnswer);
        return false;
    }
    state.strAskType = data.askType;
    if (!data.askTip.empty()) state.strAskTip = data.askTip;
    if (!data.lastVersion.empty()) state.strLastVersion = data.lastVersion;
    if (!data.sections.empty()) SelectPackages(data.sections, clientDir, state.vecPackages);
    return DecideOutcome(state.strAskType, !state.vecPackages.empty(), state.nStatus);
}
