#include "app/PackagePipeline.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "app/PackageInstall.h"
#include "base/Charset.h"
#include "base/Handles.h"
#include "base/LongPath.h"
#include "base/RunLog.h"
#include "fetch/DownloadBounds.h"
#include "fetch/PackageDigest.h"
#include "fetch/PackageFetch.h"
#include "fetch/PartialStore.h"
#include "fetch/SignatureTap.h"
#include "ledger/InstallNames.h"
#include "ledger/PackageLimits.h"
#include "ledger/PackageNames.h"
#include "net/StreamMd5.h"
#include "ui/PackageReport.h"
#include "verify/PackageKeys.h"

namespace {

constexpr DWORD kPauseAfterFailedTransferMs = 1000;
// A kept whole package is read back in pieces of this size for its digest.
constexpr DWORD kDigestReadBytes = 1024 * 1024;

// What a package's URL says of it, before any transfer.
struct PackagePlan {
    std::string url;
    std::string logUrl;
    std::string fileName;
    std::string name;    // the ledger section, when bNamed
    std::string digest;  // its "MD5" value, when bNamed
    bool bNamed = false;      // name_digest.zip
    bool bCheckable = false;  // and the digest is 32 hex digits: it decides
    bool bKeep = false;       // kept between attempts in the partial folder
    PartialPaths paths;       // the partial file, or temp.zip with no record
};

// Where the road stopped, when it did before the install.
enum class Stop { kNone, kTransferFailed, kDigestMismatch, kSignatureRefused };

PackagePlan PlanPackage(const std::string& url, const std::string& fileName, const std::wstring& clientDir,
                        const PackageFetch& fetch) {
    PackagePlan plan;
    plan.url = url;
    plan.logUrl = runlog::UrlWithoutQuery(url);
    plan.fileName = fileName;
    plan.bNamed = SplitPackageFileName(fileName, plan.name, plan.digest);
    plan.bCheckable = plan.bNamed && IsCheckableDigest(plan.digest);
    // Only a package whose digest decides is kept between attempts: without
    // it nothing could tell a spliced file from the real one.
    plan.bKeep = plan.bCheckable && !fetch.partialDir.empty();
    const std::wstring tempPackage = clientDir + L"\\" + Utf8ToWide(kTempPackageFileName);
    plan.paths = plan.bKeep ? PartialPathsFor(fetch.partialDir, url) : PartialPaths{tempPackage, L""};
    return plan;
}

// The run's policy after a failure: the window shows it (unless the transfer
// told it already), then a pause before the next package.
void TellFailure(CPackageReport* pReport, const std::string& url) {
    if (pReport) pReport->OnPackageFailed(url.c_str());
    ::Sleep(kPauseAfterFailedTransferMs);
}

// The one read of a kept whole package: its MD5, and the signature's digest
// when pTap is given.
bool Md5OfFile(const std::wstring& path, std::string& md5, CSignatureTap* pTap) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    CDownloadDigest digest;
    digest.SetTap(pTap);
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

// The kept whole download, when there is one and it is what its name
// promises; one that is not goes.
bool UseKeptWhole(const PackagePlan& plan, CSignatureTap* pTap) {
    if (PlanFromDisk(plan.paths, plan.url, plan.bCheckable).kind != ResumeKind::kComplete) return false;
    std::string md5;
    const bool bHave = Md5OfFile(plan.paths.part, md5, pTap) && PackageDigestMatches(plan.fileName, md5);
    runlog::Printf("package %s: %s", plan.logUrl.c_str(),
                   bHave ? "the kept download is whole and verified, installed without fetching"
                         : "the kept download does not match its digest, fetched again");
    if (!bHave) RemovePartial(plan.paths);
    return bHave;
}

// Fetch: the kept whole file, or the transfers, then the digest its name
// gives. What was kept after a failed transfer waits for the next attempt
// unless the transfer showed it useless.
Stop FetchStage(HttpClient& client, CPackageReport* pReport, const PackagePlan& plan, const std::wstring& clientDir,
                uint64_t nMaxPackageBytes, const PackageFetch& fetch, CSignatureTap* pTap) {
    if (UseKeptWhole(plan, pTap)) return Stop::kNone;
    FetchTarget target;
    target.url = plan.url;
    target.logUrl = plan.logUrl;
    target.paths = plan.paths;
    target.bCheckable = plan.bCheckable;
    target.clientDir = clientDir;
    target.downloadDir = plan.bKeep ? fetch.partialDir : clientDir;
    target.nMaxPackageBytes = nMaxPackageBytes;
    target.pTap = pTap;
    const FetchOutcome fetched = FetchPackage(client, target, fetch);
    if (fetched.result != FetchResult::kFetched) {
        if (fetched.result == FetchResult::kTooLarge) {
            runlog::Printf("package %s: not installed, %s", plan.logUrl.c_str(),
                           DescribeOversizedPackage(fetched.limit, fetched.nAnnounced).c_str());
        } else {
            runlog::Printf("package %s: not installed, the transfer failed", plan.logUrl.c_str());
        }
        // A failure that says nothing of the file (no name resolution, a
        // certificate refused behind a captive portal, a server error) keeps
        // it; the sweep removes it once the package is no longer pending or
        // too old. Too large, or its bytes not written, it goes.
        const bool bUseless = fetched.result == FetchResult::kTooLarge || fetched.bFileUseless;
        if (bUseless || PlanFromDisk(plan.paths, plan.url, plan.bCheckable).kind != ResumeKind::kResume) {
            RemovePartial(plan.paths);
        }
        // The transfer told the window itself.
        ::Sleep(kPauseAfterFailedTransferMs);
        return Stop::kTransferFailed;
    }
    // Downloaded code is unpacked only when it is the archive the name
    // promises; a mismatch counts as a failed transfer.
    if (!PackageDigestMatches(plan.fileName, fetched.md5)) {
        runlog::Printf("package %s: not installed, digest mismatch (received %s)", plan.logUrl.c_str(),
                       fetched.md5.c_str());
        TellFailure(pReport, plan.url);
        RemovePartial(plan.paths);
        return Stop::kDigestMismatch;
    }
    return Stop::kNone;
}

// Verify: refused before anything is staged, a package none of the build's
// keys signed for this name is handled as a failed transfer, and what
// arrived is of no use to a later attempt.
Stop VerifyStage(CPackageReport* pReport, const PackagePlan& plan, const PackageFetch& fetch, CSignatureTap& tap) {
    const SignatureCheck check = tap.Check(plan.name, fetch.packageKeys);
    if (check.verdict != SignatureVerdict::kValid) {
        runlog::Printf("package %s: not installed, signature refused: %s", plan.logUrl.c_str(),
                       DescribeSignatureCheck(check).c_str());
        RemovePartial(plan.paths);
        TellFailure(pReport, plan.url);
        return Stop::kSignatureRefused;
    }
    runlog::Printf("package %s: signature checked, signed as %s by key %s", plan.logUrl.c_str(), plan.name.c_str(),
                   check.keyId.c_str());
    return Stop::kNone;
}

PackageResult ResultOfInstall(InstallResult installed, bool bNamed) {
    if (installed == InstallResult::kInstalled) return bNamed ? PackageResult::kInstalled : PackageResult::kNotInstalled;
    if (installed == InstallResult::kUnfinished) return PackageResult::kUnfinished;
    return PackageResult::kNotInstalled;
}

void LogInstall(const PackagePlan& plan, InstallResult installed, const ExtractStats& stats) {
    runlog::Printf(
        "package %s: %s, digest %s, %llu entries written (%llu bytes), %llu named like archives skipped",
        plan.logUrl.c_str(),
        installed == InstallResult::kInstalled && !plan.bNamed
            ? "installed, not recorded (no name_digest.zip file name)"
            : InstallResultName(installed),
        plan.bCheckable ? "verified" : "not checkable", static_cast<unsigned long long>(stats.nWritten),
        static_cast<unsigned long long>(stats.nBytes), static_cast<unsigned long long>(stats.nSkippedArchives));
}

// What is kept for the next run: a verified package that was refused or
// rolled back stays, marked whole, to be installed without fetching it
// again. Anything else of it goes.
void KeepOrRemove(const PackagePlan& plan, InstallResult installed) {
    uint64_t nBytes = 0;
    if (plan.bKeep && installed != InstallResult::kInstalled && installed != InstallResult::kUnfinished &&
        PartialFileBytes(plan.paths.part, nBytes) && nBytes > 0) {
        PartialRecord whole;
        whole.url = plan.url;
        whole.nLength = nBytes;
        // Kept from an earlier run already: the record stays as it is, so that
        // its age still counts towards its removal.
        PartialRecord kept;
        const bool bKeptAlready = ReadPartialRecord(plan.paths.record, kept) && kept.url == whole.url &&
                                  kept.validator.empty() && kept.nLength == whole.nLength;
        if (bKeptAlready || WritePartialRecord(plan.paths.record, whole)) {
            runlog::Printf("package %s: the verified download is kept for the next run", plan.logUrl.c_str());
            return;
        }
    }
    RemovePartial(plan.paths);
}

PackageResult ResultOfStop(Stop stop) {
    switch (stop) {
    case Stop::kDigestMismatch:
        return PackageResult::kDigestMismatch;
    case Stop::kSignatureRefused:
        return PackageResult::kSignatureRefused;
    case Stop::kTransferFailed:
    case Stop::kNone:
        break;
    }
    return PackageResult::kTransferFailed;
}

}  // namespace

PackageResult DownloadAndInstallPackage(HttpClient& client, CPackageReport* pReport, const std::string& url,
                                        const std::wstring& clientDir, uint64_t nMaxPackageBytes,
                                        const PackageFetch& fetch) {
    std::string fileName;
    if (!PackageFileName(url, fileName)) return PackageResult::kNoFileName;
    const PackagePlan plan = PlanPackage(url, fileName, clientDir, fetch);

    // Bytes that arrive in clear text are installed only when their digest is
    // checked; without one there is nothing to fetch.
    if (PlainHttpWithoutDigest(url, fileName)) {
        runlog::Printf("package %s: refused, plain http without a 32-hex digest in its file name",
                       plan.logUrl.c_str());
        TellFailure(pReport, url);
        return PackageResult::kTransferFailed;
    }
    // With package keys, a signature names the package it was made for: a
    // file name that gives no package name has nothing to be checked against.
    const bool bSignatures = !fetch.packageKeys.empty();
    if (bSignatures && !plan.bNamed) {
        runlog::Printf("package %s: refused, no package name in its file name to check the signature against",
                       plan.logUrl.c_str());
        TellFailure(pReport, url);
        return PackageResult::kSignatureRefused;
    }
    // The signature's digest is taken as the bytes arrive, beside the MD5.
    std::optional<CSignatureTap> tap;
    if (bSignatures) tap.emplace();
    // A leftover temp.zip would count against the free space.
    ::DeleteFileW(LongFullPath(clientDir + L"\\" + Utf8ToWide(kTempPackageFileName)).c_str());

    Stop stop = FetchStage(client, pReport, plan, clientDir, nMaxPackageBytes, fetch, tap ? &*tap : nullptr);
    if (stop == Stop::kNone && tap) stop = VerifyStage(pReport, plan, fetch, *tap);
    if (stop != Stop::kNone) return ResultOfStop(stop);

    // Stage and commit, all or nothing: recorded only when every entry is in
    // place, so a package not applied is tried again by the next run.
    LedgerRecord record;
    record.section = plan.name;
    record.digest = plan.digest;
    ExtractStats stats;
    const InstallResult installed = InstallPackage(plan.paths.part, clientDir, plan.bNamed ? &record : nullptr, &stats);
    LogInstall(plan, installed, stats);
    // A package refused or taken back shows as failed, like a failed transfer.
    if (installed != InstallResult::kInstalled) TellFailure(pReport, url);
    KeepOrRemove(plan, installed);
    return ResultOfInstall(installed, plan.bNamed);
}

void RunPackagePipeline(HttpClient& client, CPackageReport* pReport, CHttpClientCallback* pProgress,
                        const std::vector<std::string>& packages,
                        const std::wstring& clientDir, const std::wstring& partialDir, uint64_t nMaxPackageBytes) {
    // A bounded run: the first packages of the answer, within one time budget;
    // the rest wait for the next run.
    const size_t nCount = PackagesThisRun(packages.size(), build_config::kMaxPackagesPerRun);
    if (nCount < packages.size()) {
        runlog::Printf("%zu package(s) left for a later run: at most %lu are fetched in one run",
                       packages.size() - nCount, build_config::kMaxPackagesPerRun);
    }
    PackageFetch fetch;
    fetch.partialDir = partialDir;
    fetch.pProgress = pProgress;
    fetch.packageKeys = BuiltInPackageKeys();
    if (fetch.packageKeys.empty())
        runlog::Write("package signatures: not checked, the build names no package key");
    else
        runlog::Printf("package signatures: required, by one of %zu key(s)", fetch.packageKeys.size());
    fetch.nDeadlineMs = ::GetTickCount64() + static_cast<uint64_t>(build_config::kDownloadBudgetSeconds) * 1000;
    if (pReport) pReport->OnPackageCount(static_cast<int32_t>(nCount));
    for (size_t i = 0; i < nCount; ++i) {
        if (BudgetLeftMs(fetch.nDeadlineMs, ::GetTickCount64()) == 0) {
            runlog::Printf("%zu package(s) left for a later run: the download stage's time budget is spent",
                           nCount - i);
            break;
        }
        // A URL that names no file is passed over before the window hears of it.
        std::string fileName;
        if (!PackageFileName(packages[i], fileName)) {
            runlog::Printf("package %s: skipped, the URL names no file",
                           runlog::UrlWithoutQuery(packages[i]).c_str());
            continue;
        }
        if (pReport) pReport->OnPackageStart(static_cast<int32_t>(i));
        if (DownloadAndInstallPackage(client, pReport, packages[i], clientDir, nMaxPackageBytes, fetch) ==
            PackageResult::kUnfinished) {
            runlog::Printf("%zu package(s) left for a later run: an installation waits to be finished", nCount - i - 1);
            break;
        }
    }
}
