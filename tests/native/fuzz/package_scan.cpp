// Arbitrary bytes judged as the publisher's tool judges a package file: the
// scan with the updater's rules (caps, nested archives, names, the fold,
// clashes, CRCs) and the whole verdict with its digest and signature checks.
// What it reports must hold together: every target it would install is a
// name the updater writes, none is a name the updater keeps for itself, no
// two targets are one file to the system, and a package with any refusal or
// drop never counts as installed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "unpack/EntryPlan.h"
#include "publish/PackageScan.h"
#include "publish/PackageSigning.h"
#include "publish/PackageVerdict.h"
#include "publish/PublishNameFold.h"
#include "unpack/PackageEntryName.h"

namespace {

void Require(bool cond) {
    if (!cond) std::abort();
}

// Small caps, so that the caps' own paths are reached by small inputs.
PackageScanLimits Limits() {
    PackageScanLimits limits;
    limits.nMaxPackageBytes = 1 << 20;
    limits.nMaxEntries = 64;
    limits.nMaxNameBytes = 4096;
    return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const NameFold& fold = PublishNameFold();
    const PackageScan scan = ScanPackage(bytes, fold, Limits());
    Require(scan.nEntries <= Limits().nMaxEntries || !scan.refusals.empty());
    Require(scan.nNameBytes <= Limits().nMaxNameBytes || !scan.refusals.empty());
    std::set<std::string> keys;
    for (const std::string& target : scan.targets) {
        Require(IsSafeEntryName(target));
        Require(!IsReservedEntryName(target, fold));
        const bool bFolder = target.back() == '/' || target.back() == '\\';
        // A folder entry may repeat; a file never shares its key.
        if (!bFolder) Require(keys.insert(FoldedTargetName(target, fold)).second);
    }
    // Named for its own MD5, so that only the contents decide.
    const PackageVerdict verdict = JudgePackage("fuzz_" + Md5HexOf(bytes) + ".zip", bytes, false, {}, fold, Limits());
    if (!scan.refusals.empty() || !scan.drops.empty()) Require(!verdict.bInstalls);
    return 0;
}
