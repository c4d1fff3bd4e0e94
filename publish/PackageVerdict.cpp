/*
 * Builds the report and the yes or no for one package file. JudgePackage takes the file name
 * apart, checks the name and the MD5 it carries, then the signature, then the contents. A failed
 * step adds its line and clears one flag but does not stop the later steps, so one report covers
 * them all.
 */
#include "publish/PackageVerdict.h"

#include "fetch/PackageDigest.h"
#include "ledger/PackageNames.h"
#include "publish/PackageSigning.h"

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A finding about the whole package has an empty entry and gets no entry part, just the kind and
// the rule.
void AddFindings(const std::vector<ScanFinding>& findings, const char* lpKind, std::vector<std::string>& lines) {
    for (const ScanFinding& finding : findings) {
        lines.push_back(std::string(lpKind) + ": " + (finding.entry.empty() ? "" : "entry " + Quoted(finding.entry) + ": ") +
                        finding.rule);
    }
}

}  // namespace

std::string PackageNameProblem(const std::string& name) {
    if (name.empty()) return "the package name is empty";
    for (unsigned char c : name) {
        // Letters, digits, "-" and ".": a section name the profile functions
        // keep as it is, the same bytes in every code page, and no "_",
        // which would end the name early in the file name.
        const bool bPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.';
        if (!bPlain) return "the package name may hold only ASCII letters, digits, \"-\" and \".\"";
    }
    // The character test lets "data.zip" through, because "." is allowed, so this needs a test of
    // its own.
    if (name.find(".zip") != std::string::npos) return "the package name may not hold \".zip\"";
    if (LedgerFormOfName(name) != name) return "the ledger would record the package name otherwise";
    return std::string();
}

PackageVerdict JudgePackage(const std::string& fileName, const std::string& bytes, bool bKeysGiven,
                            const std::vector<std::string>& keys, const NameFold& fold,
                            const PackageScanLimits& limits) {
    PackageVerdict verdict;
    std::vector<std::string>& lines = verdict.lines;
    // Starts true and is only ever set to false, so a later success cannot hide an earlier
    // failure.
    bool bOk = true;

    std::string name;
    std::string digest;
    if (!SplitPackageFileName(fileName, name, digest)) {
        lines.push_back("refused: the file name is not NAME_DIGEST.zip: the updater records nothing and fetches it "
                        "again every run");
        bOk = false;
    } else {
        lines.push_back("package name " + Quoted(name) + " (its ledger section), digest " + Quoted(digest));
        const std::string nameProblem = PackageNameProblem(name);
        if (!nameProblem.empty()) {
            lines.push_back("refused: " + nameProblem);
            bOk = false;
        }
        const std::string md5 = Md5HexOf(bytes);
        // The form is tested first; a digest of the wrong form would otherwise be reported as a
        // mismatch, which says less.
        if (!IsCheckableDigest(digest)) {
            lines.push_back("refused: the digest is not 32 hexadecimal digits, so nothing checks the bytes (over "
                            "plain http the updater does not fetch it at all)");
            bOk = false;
        } else if (!PackageDigestMatches(fileName, md5)) {
            lines.push_back("refused: the file's MD5 is " + md5 + ", not the digest its name carries");
            bOk = false;
        } else {
            lines.push_back("digest: the file's MD5 matches its name");
        }
    }

    // The flag decides, not whether keys is empty: an empty list that was given still goes through
    // CheckSignature.
    if (bKeysGiven) {
        std::string description;
        if (CheckSignature(bytes, name, keys, description)) {
            lines.push_back("signature: " + description);
        } else {
            lines.push_back("refused: " + description);
            bOk = false;
        }
    } else {
        lines.push_back("signature: not checked (no keys given; a build without keys does not look): " +
                        DescribeCarriedSignature(bytes));
    }

    const PackageScan scan = ScanPackage(bytes, fold, limits);
    AddFindings(scan.refusals, "refused", lines);
    AddFindings(scan.drops, "not installed as it stands", lines);
    AddFindings(scan.notes, "note", lines);
    // Drops count against the package as refusals do, because it would not install as it stands;
    // notes do not.
    if (!scan.refusals.empty() || !scan.drops.empty()) bOk = false;
    // After a refusal the walk may have ended early, with targets empty or incomplete, so the
    // totals are left out.
    if (scan.refusals.empty()) {
        lines.push_back(std::to_string(scan.targets.size()) + " entries to install, " +
                        std::to_string(scan.nEntries) + " directory records with " + std::to_string(scan.nNameBytes) +
                        " bytes of names (caps " + std::to_string(limits.nMaxEntries) + " and " +
                        std::to_string(limits.nMaxNameBytes) + ")");
    }
    verdict.bInstalls = bOk;
    return verdict;
}
