#include "install/PackageDownload.h"

#include <windows.h>

#include <string>

#include "BuildConfig.h"
#include "base/LongPath.h"
#include "base/RunLog.h"
#include "install/PackageDigest.h"
#include "install/InstallNames.h"
#include "install/PackageExtract.h"
#include "install/PackageLimits.h"
#include "service/HttpClient.h"
#include "service/PackageNames.h"
#include "service/UpdateAnswer.h"

namespace {

constexpr DWORD kPauseAfterFailedTransferMs = 1000;

PackageResult FromInstall(InstallResult result) {
    if (result == InstallResult::kInstalled) return PackageResult::kInstalled;
    if (result == InstallResult::kUnfinished) return PackageResult::kUnfinished;
    return PackageResult::kNotInstalled;
}

// Reported like a failed transfer: the window shows the failure, then the pause.
PackageResult FailTransfer(CHttpClientCallback* pCallback, const std::string& url, const std::string& tempPath) {
    if (pCallback) pCallback->OnProgress(url.c_str(), -1.0, -1.0);
    ::Sleep(kPauseAfterFailedTransferMs);
    ::DeleteFileA(tempPath.c_str());
    return PackageResult::kTransferFailed;
}

// The limit of this package, with the free space read now: each package that
// went before may have taken some.
PackageLimit LimitOfPackage(const std::string& clientDir, uint64_t nMaxPackageBytes) {
    ULARGE_INTEGER free = {};
    const bool bKnown = ::GetDiskFreeSpaceExA((clientDir + "\\").c_str(), &free, nullptr, nullptr) != FALSE;
    if (!bKnown) {
        runlog::Printf("free space of %s unknown (error %lu): only the package size limit applies", clientDir.c_str(),
                       ::GetLastError());
    }
    return PackageLimitFor(nMaxPackageBytes, bKnown, free.QuadPart);
}

}  // namespace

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

PackageResult DownloadAndInstallPackage(HttpClient& client, CHttpClientCallback* pCallback, const std::string& url,
                                        const std::string& clientDir, uint64_t nMaxPackageBytes) {
    const std::string logUrl = runlog::UrlWithoutQuery(url);
    std::string fileName;
    if (!PackageFileName(url, fileName)) return PackageResult::kNoFileName;
    const std::string tempPath = clientDir + "\\" + kTempPackageFileName;

    // Bytes that arrive in clear text are installed only when their digest is
    // checked; without one there is nothing to fetch.
    if (PlainHttpWithoutDigest(url, fileName)) {
        runlog::Printf("package %s: refused, plain http without a 32-hex digest in its file name", logUrl.c_str());
        return FailTransfer(pCallback, url, tempPath);
    }

    // A leftover temp.zip would count against the free space.
    ::DeleteFileA(tempPath.c_str());
    const PackageLimit limit = LimitOfPackage(clientDir, nMaxPackageBytes);
    client.SetDownloadLimit(limit.nBytes);
    const bool bFetched = client.DownloadFile(url.c_str(), tempPath.c_str());
    client.CloseFile();
    if (!bFetched) {
        if (client.GetRefusal() == TransferRefusal::kDownloadTooLarge) {
            runlog::Printf("package %s: not installed, %s", logUrl.c_str(),
                           DescribeOversizedPackage(limit, client.GetAnnouncedBytes()).c_str());
        } else {
            runlog::Printf("package %s: not installed, the transfer failed", logUrl.c_str());
        }
        ::Sleep(kPauseAfterFailedTransferMs);
        ::DeleteFileW(LongFullPath(tempPath).c_str());
        return PackageResult::kTransferFailed;
    }

    // Downloaded code is unpacked only when it is the archive the name
    // promises; a mismatch counts as a failed transfer.
    std::string name;
    std::string digest;
    const bool bNamed = SplitPackageFileName(fileName, name, digest);
    const bool bCheckable = bNamed && IsCheckableDigest(digest);
    if (!PackageDigestMatches(fileName, client.GetDownloadMd5())) {
        runlog::Printf("package %s: not installed, digest mismatch (received %s)", logUrl.c_str(),
                       client.GetDownloadMd5().c_str());
        if (pCallback) pCallback->OnProgress(url.c_str(), -1.0, -1.0);
        ::Sleep(kPauseAfterFailedTransferMs);
        ::DeleteFileW(LongFullPath(tempPath).c_str());
        return PackageResult::kDigestMismatch;
    }

    // Installed all or nothing: recorded only when every entry is in place,
    // so a package not applied is fetched again by the next run.
    LedgerRecord record;
    record.section = name;
    record.digest = digest;
    ExtractStats stats;
    const InstallResult installed = InstallPackage(tempPath, clientDir, bNamed ? &record : nullptr, &stats);
    PackageResult result = FromInstall(installed);
    if (installed == InstallResult::kInstalled && !bNamed) result = PackageResult::kNotInstalled;
    runlog::Printf(
        "package %s: %s, digest %s, %llu entries written (%llu bytes), %llu named like archives skipped",
        logUrl.c_str(),
        installed == InstallResult::kInstalled && !bNamed ? "installed, not recorded (no name_digest.zip file name)"
                                                          : InstallResultName(installed),
        bCheckable ? "verified" : "not checkable", static_cast<unsigned long long>(stats.nWritten),
        static_cast<unsigned long long>(stats.nBytes), static_cast<unsigned long long>(stats.nSkippedArchives));
    // A package refused or taken back shows as failed, like a failed transfer.
    if (installed != InstallResult::kInstalled) {
        if (pCallback) pCallback->OnProgress(url.c_str(), -1.0, -1.0);
        ::Sleep(kPauseAfterFailedTransferMs);
    }
    ::DeleteFileW(LongFullPath(tempPath).c_str());
    return result;
}
