/*
 * Walks a package held in memory and sorts what it finds into refusals, drops, notes and targets.
 * Run counts the directory against the caps, opens the archive and hands each entry to Add or, for
 * a nested archive, to ScanNested, which calls Add for the inner entries. Add judges an entry by
 * itself and collects those that pass its name rules; Check then compares them with one another
 * and fills the targets. Order matters: records are charged before libzip opens an archive, and
 * Check needs the full list, so a walk stopped by the caps leaves targets empty.
 */
#include "publish/PackageScan.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "BuildConfig.h"
#include "unpack/EntryPlan.h"
#include "unpack/PackageEntryName.h"
#include "ledger/PackageLimits.h"
#include "unpack/ZipArchive.h"
#include "unpack/ZipDirectory.h"

namespace {

// Entries are read through in pieces of this size: only their CRC matters.
constexpr size_t kReadChunk = 1 << 20;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Why IsSafeEntryName refused a name, for the publisher: the decision is
// the updater's function, this only names the part of the name it is about.
std::string DescribeUnsafeName(const std::string& name) {
    if (name.empty()) return "an empty name";
    if (IsSeparator(name[0])) return "an absolute path (it begins with a separator)";
    size_t nStart = 0;
    while (nStart < name.size()) {
        size_t nEnd = nStart;
        while (nEnd < name.size() && !IsSeparator(name[nEnd])) ++nEnd;
        const std::string segment = name.substr(nStart, nEnd - nStart);
        // Each segment is put to IsSafeEntryName alone to find the one to blame; empty segments,
        // as in "a//b", are passed over.
        if (!segment.empty() && !IsSafeEntryName(segment)) {
            // Tested before the trailing dot below, which "." and ".." would match as well and be
            // described less exactly.
            if (segment == "." || segment == "..") return "a \"" + segment + "\" segment";
            if (segment.find(':') != std::string::npos) return "a colon in \"" + segment + "\" (a drive or a stream)";
            // unsigned char keeps UTF-8 bytes of 0x80 and up from comparing as negative, which
            // would put them below 0x20 where char is signed.
            for (unsigned char c : segment) {
                if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
                    return "a character Windows does not allow in a file name, in \"" + segment + "\"";
                }
            }
            if (segment.back() == '.' || segment.back() == ' ') {
                return "\"" + segment + "\" ends in a dot or a space, which Windows drops";
            }
            // What is left once the tests above have failed. A new rule in IsSafeEntryName needs
            // its own test above, or its names are reported here as device names.
            return "\"" + segment + "\" is a device name Windows opens in every folder";
        }
        nStart = nEnd + 1;
    }
    return "no name at all once separators are left out";
}

// One walk of one package. The references are kept, so the fold, the limits and the scan must
// outlive the object; the entry lists and counts build up during the walk, so an object serves a
// single Run.
class Scanner {
public:
    Scanner(const NameFold& fold, const PackageScanLimits& limits, PackageScan& scan)
        : m_fold(fold), m_limits(limits), m_scan(scan) {}

    void Run(const std::string& bytes) {
        // Too large a package is recorded as refused, but its contents are still walked so that
        // the report names their problems too.
        if (bytes.size() > m_limits.nMaxPackageBytes) {
            Refuse("", std::to_string(bytes.size()) + " bytes, more than the package size limit of " +
                           std::to_string(m_limits.nMaxPackageBytes) + " bytes: the download is refused");
        }
        ZipDirectoryCount outer;
        CountZipDirectoryInMemory(bytes.data(), bytes.size(), CountStop(), outer);
        if (!Charge(outer, "")) return;
        CZipArchive archive;
        if (!archive.OpenMemory(bytes.data(), bytes.size())) {
            Refuse("", "not a ZIP archive the updater can open (libzip error " +
                           std::to_string(archive.OpenError()) + ")");
            return;
        }
        const int64_t nCount = archive.GetEntryCount();
        for (int64_t i = 0; i < nCount; ++i) {
            const uint64_t nIndex = static_cast<uint64_t>(i);
            ZipEntryStat stat;
            if (!archive.Stat(nIndex, stat)) {
                Refuse("#" + std::to_string(nIndex), "its directory record cannot be read");
                continue;
            }
            if (!IsNestedArchiveName(stat.strRawName, stat.bFolder)) {
                Add(archive, nIndex, stat, "");
                continue;
            }
            // False means a cap was passed inside the nested archive; returning here also skips
            // Check, which would compare an incomplete list.
            if (!ScanNested(archive, nIndex, stat)) return;
        }
        Check();
    }

private:
    void Refuse(const std::string& entry, const std::string& rule) { m_scan.refusals.push_back({entry, rule}); }
    void Drop(const std::string& entry, const std::string& rule) { m_scan.drops.push_back({entry, rule}); }

    // What remains of each cap after the records charged so far. The comparison guards the
    // unsigned subtraction: with a cap of 100 and 70 records counted the stop is 30, and with 120
    // counted it is 0, not a huge wrapped number.
    ZipDirectoryCount CountStop() const {
        ZipDirectoryCount stop;
        stop.nEntries = m_limits.nMaxEntries > m_scan.nEntries ? m_limits.nMaxEntries - m_scan.nEntries : 0;
        stop.nNameBytes = m_limits.nMaxNameBytes > m_scan.nNameBytes ? m_limits.nMaxNameBytes - m_scan.nNameBytes : 0;
        return stop;
    }

    // The updater refuses the package as soon as the records counted so far
    // pass a cap, before it reads further: so does the scan.
    bool Charge(const ZipDirectoryCount& count, const std::string& archiveName) {
        // The totals live in the scan, so outer and nested archives share one cap: 60 records
        // outside and 50 inside break a cap of 100, although neither does alone.
        m_scan.nEntries = SaturatingAdd(m_scan.nEntries, count.nEntries);
        m_scan.nNameBytes = SaturatingAdd(m_scan.nNameBytes, count.nNameBytes);
        const std::string reason =
            DescribeOverCaps(m_scan.nEntries, m_scan.nNameBytes, m_limits.nMaxEntries, m_limits.nMaxNameBytes);
        if (reason.empty()) return true;
        Refuse(archiveName, reason);
        return false;
    }

    // False when the package is refused before its walk ends (over the caps).
    bool ScanNested(const CZipArchive& outer, uint64_t nIndex, const ZipEntryStat& stat) {
        const std::string& name = stat.strRawName;
        // The buffer grows with the bytes that really come out, never to the
        // size the directory declares: a damaged or hostile record may claim
        // gigabytes that its data cannot hold.
        std::vector<char> buffer;
        buffer.reserve(static_cast<size_t>(std::min<uint64_t>(stat.nSize, kMaxNestedArchiveInMemory)));
        std::unique_ptr<char[]> chunk(new char[kReadChunk]);
        bool bRoom = true;
        const bool bRead = outer.Read(nIndex, chunk.get(), kReadChunk, [&](const char* lpData, size_t nSize) {
            try {
                buffer.insert(buffer.end(), lpData, lpData + nSize);
            } catch (const std::bad_alloc&) {
                bRoom = false;
                return false;
            }
            return true;
        });
        // Looked at before bRead, so that running out of memory is not reported as damage.
        if (!bRoom) {
            Refuse(name, "a nested archive too large to read here");
            return true;
        }
        // The byte count is compared as well, because stat.nSize is the length handed on below and
        // must not exceed what the buffer holds.
        if (!bRead || buffer.size() != stat.nSize) {
            Refuse(name, "a nested archive whose data does not match its CRC (damaged)");
            return true;
        }
        // An empty vector may have a null data(); one byte gives the calls below a real pointer,
        // while the size they get is still 0.
        if (buffer.empty()) buffer.push_back(0);
        ZipDirectoryCount count;
        CountZipDirectoryInMemory(buffer.data(), stat.nSize, CountStop(), count);
        if (!Charge(count, name)) return false;
        CZipArchive nested;
        if (!nested.OpenMemory(buffer.data(), stat.nSize)) {
            if (nested.OpenError() == ZIP_ER_NOZIP) {
                Drop(name, "\".zip\" in its name makes the updater take it for a nested archive, and it is none: "
                           "the updater skips it");
            } else {
                Refuse(name, "a nested archive that is damaged (libzip error " + std::to_string(nested.OpenError()) +
                                 ")");
            }
            return true;
        }
        m_scan.notes.push_back({name, "a nested archive: its entries are installed in its place, one level "
                                      "deep, and it is not written itself"});
        const int64_t nInner = nested.GetEntryCount();
        for (int64_t j = 0; j < nInner; ++j) {
            ZipEntryStat inner;
            if (!nested.Stat(static_cast<uint64_t>(j), inner)) {
                Refuse(name + ": #" + std::to_string(j), "its directory record cannot be read");
                continue;
            }
            // Inner entries go straight to Add without asking IsNestedArchiveName, so a ".zip"
            // inside a nested archive is handled as a plain file.
            Add(nested, static_cast<uint64_t>(j), inner, name + ": ");
        }
        return true;
    }

    // A broken name rule ends the checks, and the entry stays out of Check. An entry with damaged
    // data is refused but kept, so clashes involving it are still found.
    void Add(const CZipArchive& archive, uint64_t nIndex, const ZipEntryStat& stat, const std::string& where) {
        const std::string& name = stat.strRawName;
        const std::string shown = where + name;
        if (!stat.bUtf8Name) {
            Drop(shown, "its name is not UTF-8: the updater reads it in the user's OEM code page, so where it "
                        "lands depends on the user's system");
        }
        PlannedEntry entry;
        // The rules below are put to the target, the name that would be written, because it may
        // differ from the raw name.
        entry.target = PackageEntryTargetName(name);
        entry.bFolder = stat.bFolder;
        if (entry.target != name) {
            m_scan.notes.push_back({shown, "written as \"" + entry.target + "\": the running updater cannot replace itself"});
        }
        if (!IsSafeEntryName(entry.target)) {
            Refuse(shown, "a name the updater will not write: " + DescribeUnsafeName(entry.target));
            return;
        }
        if (IsReservedEntryName(entry.target, m_fold)) {
            Refuse(shown, "a name the updater keeps for itself at the top of the client folder (or an 8.3 alias "
                          "of one)");
            return;
        }
        if (CheckPathLimits(0, entry.target) == PathLimit::kSegmentTooLong) {
            Refuse(shown, "a part of the name longer than the " + std::to_string(kMaxSegmentUnits) +
                              " UTF-16 units Windows takes");
            return;
        }
        if (!stat.bFolder) {
            std::unique_ptr<char[]> chunk(new char[kReadChunk]);
            // The callback throws the data away; reading to the end is what gets the CRC checked.
            if (!archive.Read(nIndex, chunk.get(), kReadChunk, [](const char*, size_t) { return true; })) {
                Refuse(shown, "its data cannot be read whole or does not match its CRC (damaged)");
            }
        }
        // Pushed together and nowhere else, so one index means the same entry in both lists; Check
        // relies on this.
        m_shown.push_back(shown);
        m_entries.push_back(std::move(entry));
    }

    // The package against itself, as the installation checks it before it
    // stages anything.
    void Check() {
        std::string clash;
        if (HasFileFolderClash(m_entries, &clash, m_fold)) {
            Refuse(clash, "a file where another entry needs a folder of that name");
        }
        const std::vector<bool> superseded = SupersededEntries(m_entries, m_fold);
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (!superseded[i]) {
                m_scan.targets.push_back(m_entries[i].target);
                continue;
            }
            const std::string key = FoldedTargetName(m_entries[i].target, m_fold);
            std::string later;
            // Looks from the last entry down to i + 1 for the file that wins under the same folded
            // name: with 4 entries and i = 1, j takes 3, then 2.
            for (size_t j = m_entries.size(); j-- > i + 1;) {
                if (!m_entries[j].bFolder && FoldedTargetName(m_entries[j].target, m_fold) == key) {
                    later = m_shown[j];
                    break;
                }
            }
            Drop(m_shown[i], "Windows takes it and \"" + later + "\" for one name: only the later one is installed");
        }
    }

    const NameFold& m_fold;
    const PackageScanLimits& m_limits;
    PackageScan& m_scan;
    std::vector<PlannedEntry> m_entries;
    std::vector<std::string> m_shown;  // each entry as the findings name it
};

}  // namespace

PackageScan ScanPackage(const std::string& bytes, const NameFold& fold, const PackageScanLimits& limits) {
    PackageScan scan;
    Scanner(fold, limits, scan).Run(bytes);
    return scan;
}

PackageScanLimits BuildPackageScanLimits() {
    PackageScanLimits limits;
    // A limit left at its default of 0 would refuse any package that is not empty, so each one has
    // to be set.
    limits.nMaxPackageBytes = build_config::kMaxPackageBytes;
    limits.nMaxEntries = build_config::kMaxPackageEntries;
    limits.nMaxNameBytes = build_config::kMaxEntryNameBytes;
    return limits;
}
