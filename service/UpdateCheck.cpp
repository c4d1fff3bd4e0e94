// The signed update check: the service's clock, the update request, and the
// answer stored into the run's context.
#include <windows.h>
#include <objbase.h>  // Handles.h needs the COM declarations under WIN32_LEAN_AND_MEAN

#include <string>

#include "BuildConfig.h"
#include "app/UpdateContext.h"
#include "crypto/Charset.h"
#include "service/Credentials.h"
#include "service/HttpClient.h"
#include "service/PackageLedger.h"
#include "service/UpdateAnswer.h"

namespace {

constexpr char kTimePath[] = "/client_api/v1/ts";
constexpr char kUpdatePath[] = "/client_api/v1/update";

void SetError(int* pnError, int nCode) {
    if (pnError != nullptr) *pnError = nCode;
}

}  // namespace

bool ApplyUpdateResponse(CUpdateContext& context, bool bPosted, const std::string& response,
                         long nHeaderSize, int* pnError) {
    if (!bPosted) {
        SetError(pnError, -1);
        return false;
    }
    // The response text holds every header block received, then the body.
    size_t skip = nHeaderSize > 0 ? static_cast<size_t>(nHeaderSize) : 0;
    if (skip > response.size()) skip = response.size();
    const std::string body = response.substr(skip);

    // The answer must carry a valid code and ts, although its ts is not used.
    int64_t ts = 0;
    if (!CUpdateContext::ReadCodeAndTs(body.c_str(), &ts)) {
        SetError(pnError, -2);
        return false;
    }
    // Converted before parsing: raw UTF-8 text reaches the context in the ANSI
    // code page, while \u escapes become UTF-8 inside the parser.
    const std::string answer = Utf8ToAnsi(body);
    if (!context.ParseUpdateAnswer(answer.c_str())) {
        SetError(pnError, -2);
        return false;
    }
    return DecideOutcome(context.m_strAskType, !context.m_vecPackages.empty(), context.m_nStatus);
}

bool CUpdateContext::ReadCodeAndTs(const char* lpText, int64_t* pTs) {
    int64_t ts = 0;
    if (pTs == nullptr || !ReadCodeAndTsText(lpText, ts)) return false;
    *pTs = ts;
    return true;
}

bool CUpdateContext::ParseUpdateAnswer(const char* lpText) {
    UpdateAnswerData data;
    if (!ReadUpdateAnswer(lpText, data)) return false;
    m_strAskType = data.askType;
    if (!data.askTip.empty()) m_strAskTip = data.askTip;
    if (!data.lastVersion.empty()) m_strLastVersion = data.lastVersion;
    if (!data.sections.empty()) SelectPackages(data.sections, m_strClientDir, m_vecPackages);
    return true;
}

bool CUpdateContext::FetchServerTime(int64_t* pTs) {
    HttpClient client;
    client.SetFormHeader();
    const std::string userAgent = UpdateUserAgent(m_strCurVersion);
    client.SetUserAgent(userAgent.c_str());
    // Bounded like the update request, so a stalled service cannot hold the run.
    client.SetTimeout(build_config::kRequestTimeoutSeconds);
    client.SetConnectTimeout(build_config::kConnectTimeoutSeconds);
    const std::string url = std::string(build_config::kServiceUrl) + kTimePath;
    if (!client.Get(url.c_str())) return false;
    const std::string response = client.GetResponse();
    return ReadCodeAndTs(response.c_str(), pTs);
}

bool CUpdateContext::CheckForUpdate(int* pnError) {
    m_strCurVersion = ReadClientVersion(m_strClientExe);

    HttpClient client;
    client.SetFormHeader();
    const std::string url = std::string(build_config::kServiceUrl) + kUpdatePath;
    const std::string userAgent = UpdateUserAgent(m_strCurVersion);
    client.SetUserAgent(userAgent.c_str());

    // The service's clock wins whenever it answers; otherwise the local one stands.
    int64_t timestamp = LocalTimestamp();
    FetchServerTime(&timestamp);

    const std::string params = UpdateParamText(ReadAppKey(), timestamp, m_strCurVersion);
    const std::string body = SignedUpdateBody(params, ReadSignSecret());

    client.SetTimeout(build_config::kRequestTimeoutSeconds);
    client.SetConnectTimeout(build_config::kConnectTimeoutSeconds);
    long headerSize = 0;
    const bool posted = client.Post(url.c_str(), body.c_str(), &headerSize);
    return ApplyUpdateResponse(*this, posted, posted ? client.GetResponse() : std::string(), headerSize,
                               pnError);
}
