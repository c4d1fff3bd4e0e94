// One package's road from its URL to the client folder, its stages in order:
// fetch (or the kept whole file), verify (digest in its name, signature),
// stage and commit (PackageInstall.h), record. Each stage gives back a value
// and knows nothing of the next; what the run keeps for the next one, the
// pauses after a failure and what the window is told are decided here.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fetch/PackageFetch.h"

class CPackageReport;
class CHttpClientCallback;
class HttpClient;

enum class PackageResult {
    kNoFileName,      // the URL has no "/": skipped without a transfer
    kTransferFailed,  // reported to the window, then a pause; also a plain-http
                      // URL without a digest (refused before any request) and a
                      // package over its size limit
    kDigestMismatch,  // reported to the window like a failed transfer
    kSignatureRefused,  // the build names package keys and none of them signed it for its name:
                        // reported to the window like a failed transfer, nothing kept
    kNotInstalled,    // refused or rolled back (reported to the window like a failed transfer), or
                      // installed without a ledger entry: fetched again next run
    kInstalled,       // every file in place and recorded in the ledger
    kUnfinished,      // a rollback could not finish, the journal stays: nothing more may be installed this run
};

// Fetches, checks, installs and records one package with the run's transfer
// object. A package whose file name carries a 32-hex digest is fetched into
// its partial file (PartialStore.h): a transfer that fails midway keeps what
// it received for the next attempt, which resumes it (a dropped one up to
// kMaxTransferRetries times in this run), and a verified package that was not
// installed stays for the next run to install without fetching. Other
// packages go to temp.zip, which is gone afterwards. A package may bring at
// most nMaxPackageBytes (the product passes its build setting), kept bytes
// included, and no more than the client folder's volume and the download
// folder's have free beyond kFreeSpaceMarginBytes.
PackageResult DownloadAndInstallPackage(HttpClient& client, CPackageReport* pReport, const std::string& url,
                                        const std::wstring& clientDir, uint64_t nMaxPackageBytes,
                                        const PackageFetch& fetch = PackageFetch());

// The packages of one run, in order, over one transfer object: at most the
// build's number of them, within the download stage's time budget, with the
// build's package keys; a URL that names no file is passed over, and an
// installation left unfinished ends the run's downloads. The window hears
// of the count and of each package as it starts, through pReport; the
// bytes of each transfer reach pProgress.
void RunPackagePipeline(HttpClient& client, CPackageReport* pReport, CHttpClientCallback* pProgress,
                        const std::vector<std::string>& packages,
                        const std::wstring& clientDir, const std::wstring& partialDir, uint64_t nMaxPackageBytes);
