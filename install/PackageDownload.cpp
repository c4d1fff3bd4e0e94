#include "install/PackageDownload.h"

#include <string>

#include "BuildConfig.h"
#include "app/UpdateContext.h"
#include "install/PackageExtract.h"
#include "service/HttpClient.h"
#include "service/PackageLedger.h"
#include "service/UpdateAnswer.h"
#include "ui/DownLoadWnd.h"

namespace {

constexpr DWORD kPauseAfterFailedTransferMs = 1000;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool PackageDigestMatches(const std::string& fileName, const std::string& downloadMd5) {
    std::string name;
    std::string digest;
    if (!SplitPackageFileName(fileName, name, digest)) return true;
    if (digest.size() != 32) return true;
    for (char c : digest) {
        if (!IsHexDigit(c)) return true;
    }
    return EqualIgnoringCase(digest, downloadMd5);
}

void ConfigurePackageClient(HttpClient& client, const std::string& curVersion, CHttpClientCallback* pCallback) {
    // The same user agent as the update check's requests.
    const std::string userAgent = UpdateUserAgent(curVersion);
    client.SetUserAgent(userAgent.c_str());
    // A server that stops sending must not hold the run for ever: the
    // connection and a stalled body are bounded, a slow but moving one is not.
    client.SetConnectTimeout(build_config::kConnectTimeoutSeconds);
    client.SetLowSpeedLimit(build_config::kLowSpeedLimitBytes, build_config::kLowSpeedTimeSeconds);
    client.SetProgressUrl(nullptr);
    client.SetCallback(pCallback);
}

DWORD WINAPI DownloadThreadProc(LPVOID lpArgs) {
    DownloadThreadArgs* pArgs = static_cast<DownloadThreadArgs*>(lpArgs);
    if (pArgs == nullptr || pArgs->pContext == nullptr || pArgs->pWindow == nullptr) return 0;
    pArgs->pContext->DownloadPackages(pArgs->pWindow);
    // Ends the window's modal loop on the flow thread, whatever happened.
    pArgs->pWindow->PostMessage(WM_CLOSE, 0, 0);
    return 0;
}

bool CUpdateContext::DownloadPackages(CDownLoadWnd* pWindow) {
    if (pWindow == nullptr || !::IsWindow(pWindow->GetHWND())) return false;
    if (m_vecPackages.empty()) return true;

    // One transfer object serves every package of the run.
    HttpClient client;
    ConfigurePackageClient(client, m_strCurVersion, pWindow);

    pWindow->m_nPackageCount = static_cast<int32_t>(m_vecPackages.size());
    const std::string tempPath = m_strClientDir + "\\temp.zip";
    const std::string ledgerPath = m_strClientDir + "\\update.ini";

    for (size_t i = 0; i < m_vecPackages.size(); ++i) {
        const std::string& url = m_vecPackages[i];
        std::string fileName;
        if (!PackageFileName(url, fileName)) continue;

        pWindow->m_nPackageIndex = static_cast<int32_t>(i);
        bool bFetched = client.DownloadFile(url.c_str(), tempPath.c_str());
        client.CloseFile();

        // Downloaded code is unpacked only when it is the archive the name
        // promises; a mismatch counts as a failed transfer.
        if (bFetched && !PackageDigestMatches(fileName, client.GetDownloadMd5())) {
            pWindow->OnProgress(url.c_str(), -1.0, -1.0);
            bFetched = false;
        }

        if (bFetched) {
            // Recorded only when every entry is in place, so a partly
            // installed package is fetched again by the next run.
            std::string name;
            std::string digest;
            if (ExtractPackage(tempPath, m_strClientDir) && SplitPackageFileName(fileName, name, digest)) {
                ::WritePrivateProfileStringA(name.c_str(), "MD5", digest.c_str(), ledgerPath.c_str());
            }
        } else {
            ::Sleep(kPauseAfterFailedTransferMs);
        }
        ::DeleteFileA(tempPath.c_str());
    }
    return true;
}
