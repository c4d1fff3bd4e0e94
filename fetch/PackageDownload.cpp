#include "fetch/PackageDownload.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "base/Handles.h"
#include "base/LongPath.h"
#include "base/RunLog.h"
#include "fetch/DownloadBounds.h"
#include "base/InstallFiles.h"
#include "ledger/InstallNames.h"
#include "fetch/PackageDigest.h"
#include "unpack/PackageExtract.h"
#include "unpack/PackageLimits.h"
#include "fetch/PartialStore.h"
#include "net/HttpClient.h"
#include "net/UserAgent.h"
#include "ledger/PackageNames.h"
#include "net/RangeRules.h"
#include "net/StreamMd5.h"

namespace {

constexpr DWORD kPauseAfterFailedTransferMs = 1000;
// A kept whole package is read back in pieces of this size for its digest.
constexpr DWORD kDigestReadBytes = 1024 * 1024;

PackageResult FromInstall(InstallResult result) {
    if (result == InstallResult::kInstalled) return PackageResult::kInstalled;
    if (result == InstallResult::kUnfinished) return PackageResult::kUnfinished;
    return PackageResult::kNotInstalled;
}

// Reported like a failed transfer: the window shows the failure, then the pause.
PackageResult FailTransfer(CHttpClientCallback* pCallback, const std::string& url) {
    if (pCallback) pCallback->OnProgress(url.c_str(), -1.0, -1.0);
    ::Sleep(kPauseAfterFailedTransferMs);
    return PackageResult::kTransferFailed;
}

bool FreeSpaceOf(const std::string& folder, uint64_t& nFree) {
    if (!FreeBytesOfVolume(LongFullPath(folder), nFree)) {
        runlog::Printf("free space of %s unknown (error %lu): only the package size limit applies", folder.c_str(),
                       ::GetLastError());
        return false;
    }
    return true;
}

// The limit of this package, with the free space read now: each package that
// went before may have taken some. The download lands in downloadDir and is
// unpacked into clientDir; the tighter of the two volumes binds.
PackageLimit LimitOfPackage(const std::string& clientDir, const std::string& downloadDir, uint64_t nMaxPackageBytes,
                            uint64_t nKept) {
    uint64_t nFree = 0;
    const bool bKnown = FreeSpaceOf(clientDir, nFree);
    PackageLimit limit = PackageLimitFor(nMaxPackageBytes, bKnown, nFree, nKept);
    if (downloadDir.empty() || downloadDir == clientDir) return limit;
    uint64_t nDownloadFree = 0;
    if (!FreeSpaceOf(downloadDir, nDownloadFree)) return limit;
    PackageLimit download = PackageLimitFor(nMaxPackageBytes, true, nDownloadFree, nKept);
    if (download.nBytes >= limit.nBytes) return limit;
    download.bDownloadVolume = true;
    return download;
}

bool Md5OfFile(const std::string& path, std::string& md5) {
    UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    CStreamMd5 digest;
    if (!digest.Restart()) return false;
    std::vector<char> buffer(kDigestReadBytes);
    for (;;) {
        DWORD nRead = 0;
        if (!::ReadFile(file.Get(), buffer.data(), kDigestReadBytes, &nRead, nullptr)) return false;
        if (nRead == 0) break;
        digest.Update(buffer.data(), nRead);
    }
    md5 = digest.FinalHex();
    return !md5.empty();
}

// What is kept of the package now, as a plan for the next attempt.
ResumePlan PlanFromDisk(const PartialPaths& paths, const std::string& url, bool bCheckable) {
    if (paths.record.empty()) return ResumePlan();
    PartialRecord record;
    const bool bRecord = ReadPartialRecord(paths.record, record);
    uint64_t nPart = 0;
    const bool bPart = PartialFileBytes(paths.part, nPart);
    return PlanResume(url, bCheckable, bRecord ? &record : nullptr, bPart, nPart);
}

// Keeps the record of a download as its answer starts: a file that starts
// again loses the old record before its first byte is written, and gains one
// when the answer names a strong validator and the whole length.
class PartialKeeper : public CDownloadStartCallback {
public:
    PartialKeeper(const PartialPaths& paths, const std::string& url) : m_paths(paths), m_url(url) {}

    bool OnDownloadStart(const DownloadAnswer& answer) override {
        if (m_paths.record.empty() || answer.bContinues) return true;
        // The old record must not outlive the bytes it described: if it
        // cannot be removed, the transfer stops rather than splice.
        if (!::DeleteFileA(m_paths.record.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            runlog::Printf("partial download %s: the old record cannot be removed (error %lu)", m_paths.record.c_str(),
                           ::GetLastError());
            return false;
        }
        if (answer.bEncoded || answer.nTotal == 0) return true;
        PartialRecord record;
        record.url = m_url;
        record.validator = StrongValidator(answer.etag, answer.lastModified, answer.date);
        record.nLength = answer.nTotal;
        if (record.validator.empty()) return true;
        if (!WritePartialRecord(m_paths.record, record)) {
            runlog::Printf("partial download %s: the record cannot be written (error %lu); not resumable",
                           m_paths.record.c_str(), ::GetLastError());
        }
        return true;
    }

private:
    const PartialPaths& m_paths;
    const std::string& m_url;
};

enum class FetchResult {
    kFetched,
    kTooLarge,
    kDropped,  // the line failed or the budget ended: what was kept waits for the next attempt
    kFailed,   // the answer was refused: nothing is kept
};

// The transfers of one package: the first, and the retries of a dropped one
// from what it kept, each bounded by what is left of the budget.
FetchResult Fetch(HttpClient& client, const std::string& url, const std::string& logUrl, const PartialPaths& paths,
                  bool bCheckable, const std::string& clientDir, const std::string& downloadDir,
                  uint64_t nMaxPackageBytes, const PackageFetch& fetch, PackageLimit& limit) {
    PartialKeeper keeper(paths, url);
    // The client outlives the keeper: it hears of it only during this call.
    struct KeeperScope {
        HttpClient& client;
        ~KeeperScope() { client.SetDownloadStartCallback(nullptr); }
    } scope{client};
    client.SetDownloadStartCallback(&keeper);
    int nRetries = 0;
    for (;;) {
        const ResumePlan plan = PlanFromDisk(paths, url, bCheckable);
        if (plan.kind != ResumeKind::kResume) RemovePartial(paths);
        const uint64_t nKept = plan.kind == ResumeKind::kResume ? plan.nOffset : 0;
        limit = LimitOfPackage(clientDir, downloadDir, nMaxPackageBytes, nKept);
        client.SetDownloadLimit(limit.nBytes);
        const uint64_t nLeftMs = BudgetLeftMs(fetch.nDeadlineMs, ::GetTickCount64());
        if (nLeftMs == 0) {
            runlog::Printf("package %s: not fetched, the download stage's time budget is spent", logUrl.c_str());
            return FetchResult::kDropped;
        }
        client.SetTimeoutMs(static_cast<long>(std::min<uint64_t>(nLeftMs, LONG_MAX)));
        DownloadResume resume;
        resume.nOffset = nKept;
        resume.nTotal = plan.nTotal;
        resume.ifRange = plan.validator;
        if (nKept > 0) {
            runlog::Printf("package %s: resuming at byte %llu of %llu", logUrl.c_str(),
                           static_cast<unsigned long long>(nKept), static_cast<unsigned long long>(plan.nTotal));
        }
        const bool bFetched = client.DownloadFile(url.c_str(), paths.part.c_str(), &resume);
        client.CloseFile();
        if (bFetched) return FetchResult::kFetched;
        if (client.GetRefusal() == TransferRefusal::kDownloadTooLarge) return FetchResult::kTooLarge;
        // A wrong range, or any answer but 200 and 206 to a range request:
        // the kept part is of no use, and the package starts over.
        // (A status counts only when this transfer got one: a target file that
        // could not be opened asked nothing.)
        const bool bRangeRefused =
            client.GetRefusal() == TransferRefusal::kRangeMismatch ||
            (nKept > 0 && client.GetRefusal() == TransferRefusal::kNone && client.GetLastCode() == 0 &&
             client.GetLastStatus() != 200);
        if (bRangeRefused) {
            runlog::Printf("package %s: the kept %llu bytes are discarded, the server did not continue them",
                           logUrl.c_str(), static_cast<unsigned long long>(nKept));
            RemovePartial(paths);
        }
        const bool bDropped = client.WasDropped();
        if (!(bDropped || bRangeRefused)) return FetchResult::kFailed;
        if (!MayRetry(nRetries, BudgetLeftMs(fetch.nDeadlineMs, ::GetTickCount64())))
            return bDropped ? FetchResult::kDropped : FetchResult::kFailed;
        ++nRetries;
        runlog::Printf("package %s: retry %d of %d in %lu ms", logUrl.c_str(), nRetries, kMaxTransferRetries,
                       static_cast<unsigned long>(RetryPauseMs(nRetries)));
        ::Sleep(RetryPauseMs(nRetries));
    }
}

}  // namespace

void ConfigurePackageClient(HttpClient& client, const std::string& curVersion, CHttpClientCallback* pCallback) {
    // The same user agent as the update check's requests.
    const std::string userAgent = UpdateUserAgent(curVersion);
    client.SetUserAgent(userAgent.c_str());
    // A server that stops sending must not hold the run for ever: the
    // connection and a stalled body are bounded, a slow but moving one by the
    // download stage's budget.
    client.SetConnectTimeout(build_config::kConnectTimeoutSeconds);
    client.SetLowSpeedLimit(build_config::kLowSpeedLimitBytes, build_config::kLowSpeedTimeSeconds);
    client.SetProgressUrl(nullptr);
    client.SetCallback(pCallback);
}

PackageResult DownloadAndInstallPackage(HttpClient& client, CHttpClientCallback* pCallback, const std::string& url,
                                        const std::string& clientDir, uint64_t nMaxPackageBytes,
                                        const PackageFetch& fetch) {
    const std::string logUrl = runlog::UrlWithoutQuery(url);
    std::string fileName;
    if (!PackageFileName(url, fileName)) return PackageResult::kNoFileName;

    // Bytes that arrive in clear text are installed only when their digest is
    // checked; without one there is nothing to fetch.
    if (PlainHttpWithoutDigest(url, fileName)) {
        runlog::Printf("package %s: refused, plain http without a 32-hex digest in its file name", logUrl.c_str());
        return FailTransfer(pCallback, url);
    }

    std::string name;
    std::string digest;
    const bool bNamed = SplitPackageFileName(fileName, name, digest);
    const bool bCheckable = bNamed && IsCheckableDigest(digest);
    // Only a package whose digest decides is kept between attempts: without
    // it nothing could tell a spliced file from the real one.
    const bool bKeep = bCheckable && !fetch.partialDir.empty();
    const PartialPaths paths =
        bKeep ? PartialPathsFor(fetch.partialDir, url) : PartialPaths{clientDir + "\\" + kTempPackageFileName, ""};
    // A leftover temp.zip would count against the free space.
    ::DeleteFileW(LongFullPath(clientDir + "\\" + kTempPackageFileName).c_str());

    std::string md5;
    bool bHave = false;
    if (PlanFromDisk(paths, url, bCheckable).kind == ResumeKind::kComplete) {
        bHave = Md5OfFile(paths.part, md5) && PackageDigestMatches(fileName, md5);
        runlog::Printf("package %s: %s", logUrl.c_str(),
                       bHave ? "the kept download is whole and verified, installed without fetching"
                             : "the kept download does not match its digest, fetched again");
        if (!bHave) RemovePartial(paths);
    }
    if (!bHave) {
        PackageLimit limit;
        const FetchResult fetched = Fetch(client, url, logUrl, paths, bCheckable, clientDir,
                                          bKeep ? fetch.partialDir : clientDir, nMaxPackageBytes, fetch, limit);
        if (fetched != FetchResult::kFetched) {
            if (fetched == FetchResult::kTooLarge) {
                runlog::Printf("package %s: not installed, %s", logUrl.c_str(),
                               DescribeOversizedPackage(limit, client.GetAnnouncedBytes()).c_str());
            } else {
                runlog::Printf("package %s: not installed, the transfer failed", logUrl.c_str());
            }
            // What was kept waits for the next attempt unless this transfer
            // showed it useless: too large, or its bytes not written. A
            // failure that says nothing of the file (no name resolution, a
            // certificate refused behind a captive portal, a server error)
            // keeps it; the sweep removes it once the package is no longer
            // pending or too old.
            const bool bUseless =
                fetched == FetchResult::kTooLarge || client.GetRefusal() == TransferRefusal::kReceiverFailed;
            if (bUseless || PlanFromDisk(paths, url, bCheckable).kind != ResumeKind::kResume) RemovePartial(paths);
            ::Sleep(kPauseAfterFailedTransferMs);
            return PackageResult::kTransferFailed;
        }
        md5 = client.GetDownloadMd5();
        // Downloaded code is unpacked only when it is the archive the name
        // promises; a mismatch counts as a failed transfer.
        if (!PackageDigestMatches(fileName, md5)) {
            runlog::Printf("package %s: not installed, digest mismatch (received %s)", logUrl.c_str(), md5.c_str());
            if (pCallback) pCallback->OnProgress(url.c_str(), -1.0, -1.0);
            ::Sleep(kPauseAfterFailedTransferMs);
            RemovePartial(paths);
            return PackageResult::kDigestMismatch;
        }
    }

    // Installed all or nothing: recorded only when every entry is in place,
    // so a package not applied is tried again by the next run.
    LedgerRecord record;
    record.section = name;
    record.digest = digest;
    ExtractStats stats;
    const InstallResult installed = InstallPackage(paths.part, clientDir, bNamed ? &record : nullptr, &stats);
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
    // A verified package that was refused or rolled back stays, marked whole,
    // for the next run to install without fetching it again.
    uint64_t nBytes = 0;
    if (bKeep && installed != InstallResult::kInstalled && installed != InstallResult::kUnfinished &&
        PartialFileBytes(paths.part, nBytes) && nBytes > 0) {
        PartialRecord whole;
        whole.url = url;
        whole.nLength = nBytes;
        // Kept from an earlier run already: the record stays as it is, so that
        // its age still counts towards its removal.
        PartialRecord kept;
        const bool bKeptAlready = ReadPartialRecord(paths.record, kept) && kept.url == whole.url &&
                                  kept.validator.empty() && kept.nLength == whole.nLength;
        if (bKeptAlready || WritePartialRecord(paths.record, whole)) {
            runlog::Printf("package %s: the verified download is kept for the next run", logUrl.c_str());
            return result;
        }
    }
    RemovePartial(paths);
    return result;
}
