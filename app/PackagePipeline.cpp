#include "app/PackagePipeline.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "base/Charset.h"
#include "base/Handles.h"
#include "base/LongPath.h"
#include "base/RunLog.h"
#include "fetch/DownloadBounds.h"
#include "base/InstallFiles.h"
#include "ledger/InstallNames.h"
#include "fetch/PackageDigest.h"
#include "fetch/SignatureTap.h"
#include "app/PackageInstall.h"
#include "ledger/PackageLimits.h"
#include "fetch/PackageFetch.h"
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

}  // namespace

PackageResult DownloadAndInstallPackage(HttpClient& client, CHttpClientCallback* pCallback, const std::string& url,
                                        const std::wstring& clientDir, uint64_t nMaxPackageBytes,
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
    // With package keys, a signature names the package it was made for: a
    // file name that gives no package name has nothing to be checked against.
    const bool bSignatures = !fetch.packageKeys.empty();
    if (bSignatures && !bNamed) {
        runlog::Printf("package %s: refused, no package name in its file name to check the signature against",
                       logUrl.c_str());
        FailTransfer(pCallback, url);
        return PackageResult::kSignatureRefused;
    }
    // The signature's digest is taken as the bytes arrive, beside the MD5.
    std::optional<CSignatureTap> tap;
    if (bSignatures) tap.emplace();
    const std::wstring tempPackage = clientDir + L"\\" + Utf8ToWide(kTempPackageFileName);
    const PartialPaths paths = bKeep ? PartialPathsFor(fetch.partialDir, url) : PartialPaths{tempPackage, L""};
    // A leftover temp.zip would count against the free space.
    ::DeleteFileW(LongFullPath(tempPackage).c_str());

    std::string md5;
    bool bHave = false;
    if (PlanFromDisk(paths, url, bCheckable).kind == ResumeKind::kComplete) {
        bHave = Md5OfFile(paths.part, md5, tap ? &*tap : nullptr) && PackageDigestMatches(fileName, md5);
        runlog::Printf("package %s: %s", logUrl.c_str(),
                       bHave ? "the kept download is whole and verified, installed without fetching"
                             : "the kept download does not match its digest, fetched again");
        if (!bHave) RemovePartial(paths);
    }
    if (!bHave) {
        FetchTarget target;
        target.url = url;
        target.logUrl = logUrl;
        target.paths = paths;
        target.bCheckable = bCheckable;
        target.clientDir = clientDir;
        target.downloadDir = bKeep ? fetch.partialDir : clientDir;
        target.nMaxPackageBytes = nMaxPackageBytes;
        target.pTap = tap ? &*tap : nullptr;
        const FetchOutcome fetched = FetchPackage(client, target, fetch);
        if (fetched.result != FetchResult::kFetched) {
            if (fetched.result == FetchResult::kTooLarge) {
                runlog::Printf("package %s: not installed, %s", logUrl.c_str(),
                               DescribeOversizedPackage(fetched.limit, fetched.nAnnounced).c_str());
            } else {
                runlog::Printf("package %s: not installed, the transfer failed", logUrl.c_str());
            }
            // What was kept waits for the next attempt unless this transfer
            // showed it useless: too large, or its bytes not written. A
            // failure that says nothing of the file (no name resolution, a
            // certificate refused behind a captive portal, a server error)
            // keeps it; the sweep removes it once the package is no longer
            // pending or too old.
            const bool bUseless = fetched.result == FetchResult::kTooLarge || fetched.bFileUseless;
            if (bUseless || PlanFromDisk(paths, url, bCheckable).kind != ResumeKind::kResume) RemovePartial(paths);
            ::Sleep(kPauseAfterFailedTransferMs);
            return PackageResult::kTransferFailed;
        }
        md5 = fetched.md5;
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

    // Refused before anything is staged: a package none of the build's keys
    // signed for this name is handled as a failed transfer, and what arrived
    // is of no use to a later attempt.
    if (tap) {
        const SignatureCheck check = tap->Check(name, fetch.packageKeys);
        if (check.verdict != SignatureVerdict::kValid) {
            runlog::Printf("package %s: not installed, signature refused: %s", logUrl.c_str(),
                           DescribeSignatureCheck(check).c_str());
            RemovePartial(paths);
            FailTransfer(pCallback, url);
            return PackageResult::kSignatureRefused;
        }
        runlog::Printf("package %s: signature checked, signed as %s by key %s", logUrl.c_str(), name.c_str(),
                       check.keyId.c_str());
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
