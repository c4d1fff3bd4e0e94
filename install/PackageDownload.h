// One package from its URL to the client folder: fetched into temp.zip,
// checked against the digest in its name, unpacked and recorded.
#pragma once

#include <cstdint>
#include <string>

class CHttpClientCallback;
class HttpClient;

// The package transfer settings: user agent with the client version, bounded
// connection and stall times, progress reports to pCallback.
void ConfigurePackageClient(HttpClient& client, const std::string& curVersion, CHttpClientCallback* pCallback);

enum class PackageResult {
    kNoFileName,      // the URL has no "/": skipped without a transfer
    kTransferFailed,  // reported to the callback, then a pause; also a plain-http
                      // URL without a digest (refused before any request) and a
                      // package over its size limit
    kDigestMismatch,  // reported to the callback like a failed transfer
    kNotInstalled,    // refused or rolled back (reported to the callback like a failed transfer), or
                      // installed without a ledger entry: fetched again next run
    kInstalled,       // every file in place and recorded in the ledger
    kUnfinished,      // a rollback could not finish, the journal stays: nothing more may be installed this run
};

// Fetches, checks, installs and records one package with the run's transfer
// object; temp.zip is gone afterwards. A package may bring at most
// nMaxPackageBytes (the product passes its build setting), and no more than
// the client folder's volume has free beyond kFreeSpaceMarginBytes.
PackageResult DownloadAndInstallPackage(HttpClient& client, CHttpClientCallback* pCallback, const std::string& url,
                                        const std::string& clientDir, uint64_t nMaxPackageBytes);
