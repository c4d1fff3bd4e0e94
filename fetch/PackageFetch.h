// The transfers of one package into its partial file (or temp.zip): the
// first, the retries of a dropped one from what it kept, and, for a package
// whose server allows it, the download over parallel ranges.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "crypto/Ed25519.h"
#include "fetch/PartialStore.h"
#include "ledger/PackageLimits.h"

class CDownloadTap;
class CHttpClientCallback;
class HttpClient;

// The package transfer settings: user agent with the client version, bounded
// connection and stall times.
void ConfigurePackageClient(HttpClient& client, const std::string& curVersion);

// Where and until when one package is fetched.
struct PackageFetch {
    // The folder of kept partial downloads (PreparePartialFolder); empty:
    // nothing is kept, the package goes to temp.zip in the client folder.
    std::wstring partialDir;
    // GetTickCount64() time at which the download stage's budget is spent.
    uint64_t nDeadlineMs = std::numeric_limits<uint64_t>::max();
    // One of these must have signed every package for the name it is
    // recorded under; empty: no signature is checked.
    std::vector<Ed25519PublicKey> packageKeys;
    // Told the progress of every transfer, and the failure of a download
    // (nullptr: none).
    CHttpClientCallback* pProgress = nullptr;
};

// What is kept of the package now, as a plan for the next attempt.
ResumePlan PlanFromDisk(const PartialPaths& paths, const std::string& url, bool bCheckable);

// One package's transfers, as DownloadAndInstallPackage asks for them.
struct FetchTarget {
    std::string url;
    std::string logUrl;
    PartialPaths paths;  // paths.record empty: nothing is kept (temp.zip)
    bool bCheckable = false;
    std::wstring clientDir;
    std::wstring downloadDir;
    uint64_t nMaxPackageBytes = 0;
    // Told the bytes as they reach the file, beside the MD5 (nullptr: none).
    CDownloadTap* pTap = nullptr;
};

enum class FetchResult {
    kFetched,
    kTooLarge,
    kDropped,  // the line failed or the budget ended: what was kept waits for the next attempt
    kFailed,   // the answer was refused: nothing is kept
};

// What the fetch of one package came to.
struct FetchOutcome {
    FetchResult result = FetchResult::kFailed;
    std::string md5;             // kFetched: the MD5 of the file's bytes, 32 lowercase hex digits
    PackageLimit limit;          // the package limit of the last transfer
    uint64_t nAnnounced = 0;     // the length the last transfer's server announced, 0: none
    bool bFileUseless = false;   // the file's bytes could not be written: what is kept is of no use
};

// Each transfer bounded by what is left of the budget. A package whose partial file is kept, and
// whose server gives a strong validator, accepts ranges and announces more
// than the build's parallel threshold, is fetched over up to the build's
// number of parallel ranges; a server that answers a range with 200 or with
// bytes of another file gets one stream for the rest of the run.
FetchOutcome FetchPackage(HttpClient& client, const FetchTarget& target, const PackageFetch& fetch);
