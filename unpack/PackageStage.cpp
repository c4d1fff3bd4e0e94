#include "unpack/PackageStage.h"

#include <windows.h>

#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "BuildConfig.h"
#include "base/Charset.h"
#include "base/LongPath.h"
#include "base/RunLog.h"
#include "base/WindowsNameFold.h"
#include "unpack/ZipHandles.h"
#include "base/FileOps.h"
#include "ledger/InstallNames.h"
#include "unpack/EntryPlan.h"
#include "unpack/PackageEntryName.h"
#include "ledger/PackageLimits.h"
#include "unpack/StagedFileWriter.h"
#include "unpack/ZipReader.h"

namespace {

constexpr uint64_t kStagedFilesPerFolder = 64;

// One entry to place: where it comes from. Where it goes is the entry of
// the same index in m_entries, kept apart so that the checks read the names
// without a copy (a package may hold megabytes of them).
struct Item {
    uint64_t nOuter = 0;  // index in the package
    bool bNested = false;
    uint64_t nInner = 0;  // index in the nested archive
    uint64_t nSize = 0;
    uint32_t nCrc = 0;
    bool bHasTime = false;
    FILETIME ftModified{};
    DWORD dwAttributes = 0;
    size_t nStaged = SIZE_MAX;  // its file in the staged package, once its name moved there
};

// A nested archive opened over memory or over its spool file. The buffer is
// declared first so that it outlives the reader over it.
struct NestedArchive {
    std::unique_ptr<unsigned char[]> buffer;
    CZipReader reader;
};

enum class NestedOpen { kOpened, kNotArchive, kFailed, kOverCaps, kNoSpace };

// libzip's own text for one of its error codes, with the code.
std::string DescribeZipError(int nZipError) {
    ZipError error;
    zip_error_set(error.Get(), nZipError, 0);
    return "libzip error " + std::to_string(nZipError) + ", " + zip_error_strerror(error.Get());
}

class Stager {
public:
    Stager(const std::wstring& archivePath, const std::wstring& clientFolder, bool bFlushFiles, StageOutcome& outcome)
        : m_archivePath(archivePath),
          m_clientFolder(clientFolder),
          m_staging(StagingFolderOf(clientFolder)),
          m_bFlushFiles(bFlushFiles),
          m_outcome(outcome) {}

    StageResult Run() {
        // libzip holds an archive's whole directory once it opens it: the
        // records are counted against the caps first.
        ZipDirectoryCount outer;
        if (!CountZipDirectoryOfFile(m_archivePath, CountStop(), outer)) return StageResult::kNotArchive;
        if (!ChargeCaps(outer, "")) return StageResult::kOverCaps;
        if (!m_outer.OpenFile(m_archivePath)) return StageResult::kNotArchive;
        if (!CreateFolderTree(m_clientFolder) || !RemoveTree(m_staging) ||
            !::CreateDirectoryW(m_staging.c_str(), nullptr)) {
            return StageResult::kStagingFailed;
        }
        m_bFreeKnown = FreeBytesOfVolume(m_clientFolder, m_nFree);
        StageResult result = Collect();
        if (result == StageResult::kStaged) result = Check();
        if (result == StageResult::kStaged) result = Write();
        for (const std::wstring& spool : m_spools) RemoveTree(spool);
        return result;
    }

private:
    std::wstring SpoolPath(uint64_t nOuter) const { return m_staging + L"\\s" + std::to_wstring(nOuter); }

    // The room left under the caps: a directory walk stops past it.
    ZipDirectoryCount CountStop() const {
        ZipDirectoryCount stop;
        stop.nEntries = build_config::kMaxPackageEntries - m_counted.nEntries;
        stop.nNameBytes = build_config::kMaxEntryNameBytes - m_counted.nNameBytes;
        return stop;
    }

    // Adds one archive's records to the package's; false (the refusal's
    // reason in the outcome) once they pass a cap.
    bool ChargeCaps(const ZipDirectoryCount& count, const std::string& archiveName) {
        m_counted.nEntries = SaturatingAdd(m_counted.nEntries, count.nEntries);
        m_counted.nNameBytes = SaturatingAdd(m_counted.nNameBytes, count.nNameBytes);
        const std::string reason = DescribeOverCaps(m_counted.nEntries, m_counted.nNameBytes,
                                                    build_config::kMaxPackageEntries,
                                                    build_config::kMaxEntryNameBytes);
        if (!reason.empty()) {
            m_outcome.detail = archiveName.empty() ? reason : archiveName + ": " + reason;
            return false;
        }
        // The count bounds the entries to come: no vector grows past it
        // (doubling would leave up to half of it unused).
        m_items.reserve(static_cast<size_t>(m_counted.nEntries));
        m_entries.reserve(static_cast<size_t>(m_counted.nEntries));
        return true;
    }

    // Whether nBytes more in nEntries more files still fit beside what is
    // known to be written so far; when not, the outcome names the figures.
    bool FitsBesideCollected(uint64_t nBytes, uint64_t nEntries) {
        if (!m_bFreeKnown) return true;
        const uint64_t nNeeded = DiskBytesNeeded(SaturatingAdd(m_nCollectedBytes, nBytes),
                                                 SaturatingAdd(m_entries.size() + m_spools.size(), nEntries));
        if (FitsFreeSpace(nNeeded, m_nFree, kFreeSpaceMarginBytes)) return true;
        m_outcome.detail = DescribeSpace(nNeeded);
        return false;
    }

    std::string DescribeSpace(uint64_t nNeeded) const {
        return std::to_string(nNeeded) + " bytes needed (" + std::to_string(kDiskBytesPerEntry) +
               " for each file and folder included), " + std::to_string(m_nFree) + " free, " +
               std::to_string(kFreeSpaceMarginBytes) + " to stay free";
    }

    // Opens the nested archive at nOuter. While collecting (bCollecting) its
    // records are counted against the caps first, and a spool file is made
    // only when its declared size fits the space rule.
    NestedOpen OpenNested(uint64_t nOuter, const ZipEntryInfo& info, NestedArchive& nested, bool bCollecting) {
        if (info.nSize <= kMaxNestedArchiveInMemory) {
            const size_t nSize = static_cast<size_t>(info.nSize);
            nested.buffer.reset(new (std::nothrow) unsigned char[nSize == 0 ? 1 : nSize]);
            if (!nested.buffer || !m_outer.UnzipToMemory(nOuter, nested.buffer.get(), nSize)) {
                return NestedOpen::kFailed;
            }
            if (bCollecting) {
                ZipDirectoryCount count;
                CountZipDirectoryInMemory(nested.buffer.get(), nSize, CountStop(), count);
                if (!ChargeCaps(count, info.strName)) return NestedOpen::kOverCaps;
            }
            if (nested.reader.OpenMemory(nested.buffer.get(), nSize)) return NestedOpen::kOpened;
            return OpenFailure(nested.reader);
        }
        // Larger ones are read from a file, whatever their size; the spool
        // written while collecting serves the writing pass too.
        const std::wstring spool = SpoolPath(nOuter);
        if (bCollecting) {
            // Checked by its declared size before a byte is written: the
            // spool cannot grow past it (reading stops there).
            if (!FitsBesideCollected(info.nSize, 1)) return NestedOpen::kNoSpace;
            m_spools.push_back(spool);
            m_nSpoolBytes = SaturatingAdd(m_nSpoolBytes, info.nSize);
            m_nCollectedBytes = SaturatingAdd(m_nCollectedBytes, info.nSize);
            if (!m_outer.SpoolToFile(nOuter, spool)) return NestedOpen::kFailed;
            ZipDirectoryCount count;
            if (!CountZipDirectoryOfFile(spool, CountStop(), count)) return NestedOpen::kFailed;
            if (!ChargeCaps(count, info.strName)) return NestedOpen::kOverCaps;
        }
        if (nested.reader.OpenFile(spool)) return NestedOpen::kOpened;
        return OpenFailure(nested.reader);
    }

    // Only bytes that libzip finds to be no archive at all are skipped; an
    // archive it could not read (no memory, a read error, a sharing
    // violation on the spool file) or found damaged fails the package.
    static NestedOpen OpenFailure(const CZipReader& reader) {
        return reader.OpenError() == ZIP_ER_NOZIP ? NestedOpen::kNotArchive : NestedOpen::kFailed;
    }

    StageResult AddItem(const ZipEntryInfo& info, uint64_t nOuter, bool bNested, uint64_t nInner) {
        PlannedEntry entry;
        entry.target = PackageEntryTargetName(info.strName);
        entry.bFolder = info.bFolder;
        if (!IsSafeEntryName(entry.target) || IsReservedEntryName(entry.target, WindowsNameFold())) {
            m_outcome.detail = info.strName;
            return StageResult::kRefusedName;
        }
        Item item;
        item.nOuter = nOuter;
        item.bNested = bNested;
        item.nInner = nInner;
        item.nSize = info.nSize;
        item.nCrc = info.nCrc;
        item.bHasTime = info.bHasTime;
        item.ftModified = info.ftModified;
        item.dwAttributes = info.dwAttributes;
        m_items.push_back(item);
        if (!entry.bFolder) m_nCollectedBytes = SaturatingAdd(m_nCollectedBytes, item.nSize);
        m_entries.push_back(std::move(entry));
        return StageResult::kStaged;
    }

    // Every entry's name and size, before anything is written.
    StageResult Collect() {
        const int64_t nCount = m_outer.GetEntryCount();
        for (int64_t i = 0; i < nCount; ++i) {
            const uint64_t nOuter = static_cast<uint64_t>(i);
            ZipEntryInfo info;
            if (!m_outer.GetEntry(nOuter, info)) {
                m_outcome.detail = "#" + std::to_string(nOuter);
                return StageResult::kEntryFailed;
            }
            if (!IsNestedArchive(info)) {
                const StageResult result = AddItem(info, nOuter, false, 0);
                if (result != StageResult::kStaged) return result;
                continue;
            }
            NestedArchive nested;
            const NestedOpen open = OpenNested(nOuter, info, nested, true);
            if (open == NestedOpen::kOverCaps) return StageResult::kOverCaps;
            if (open == NestedOpen::kNoSpace) {
                m_outcome.detail = info.strName + ": " + m_outcome.detail;
                return StageResult::kNoSpace;
            }
            if (open == NestedOpen::kFailed) {
                m_outcome.detail = info.strName;
                if (nested.reader.OpenError() != ZIP_ER_OK) {
                    m_outcome.detail += ": a nested archive that is damaged or could not be read (" +
                                        DescribeZipError(nested.reader.OpenError()) + ")";
                }
                return StageResult::kEntryFailed;
            }
            if (open == NestedOpen::kNotArchive) {
                runlog::Printf("package entry %s: named like an archive but is none, skipped", info.strName.c_str());
                ++m_outcome.package.nSkippedArchives;
                continue;
            }
            const int64_t nInnerCount = nested.reader.GetEntryCount();
            for (int64_t j = 0; j < nInnerCount; ++j) {
                ZipEntryInfo inner;
                if (!nested.reader.GetEntry(static_cast<uint64_t>(j), inner)) {
                    m_outcome.detail = info.strName + " #" + std::to_string(j);
                    return StageResult::kEntryFailed;
                }
                const StageResult result = AddItem(inner, nOuter, true, static_cast<uint64_t>(j));
                if (result != StageResult::kStaged) return result;
            }
        }
        return StageResult::kStaged;
    }

    // The package against itself and against the client folder and volume.
    StageResult Check() {
        // Names compared as NTFS compares them ("Ä.txt" and "ä.txt" are one
        // file): the later entry replaces the earlier here, not at the move.
        const NameFold& fold = WindowsNameFold();
        if (HasFileFolderClash(m_entries, &m_outcome.detail, fold)) return StageResult::kClash;
        m_superseded = SupersededEntries(m_entries, fold);

        // Spool files stay until their entries are staged: they count.
        uint64_t nBytes = m_nSpoolBytes;
        uint64_t nEntries = m_spools.size();
        // Folders found missing: nothing below them exists, so a first
        // installation of thousands of files asks once per folder, not once
        // per file. Folders found present are not asked for again.
        std::unordered_set<std::wstring> missing;
        std::unordered_set<std::wstring> present;
        for (size_t i = 0; i < m_items.size(); ++i) {
            const Item& item = m_items[i];
            const PlannedEntry& entry = m_entries[i];
            if (m_superseded[i]) continue;
            ++nEntries;
            if (entry.bFolder) continue;
            nBytes = SaturatingAdd(nBytes, item.nSize);
            const std::wstring target = JoinRelativeUtf8(m_clientFolder, entry.target);
            const std::wstring parent = target.substr(0, target.rfind(L'\\'));
            if (parent.size() > m_clientFolder.size() && !present.count(parent)) {
                if (missing.count(parent)) continue;
                if (!PathExists(parent)) {
                    missing.insert(parent);
                    continue;
                }
                present.insert(parent);
            }
            if (IsFolder(target) && !IsEmptyFolder(target)) {
                m_outcome.detail = entry.target;
                return StageResult::kClash;
            }
        }
        // The free space read before any spool file was written, against
        // everything this package writes.
        const uint64_t nNeeded = DiskBytesNeeded(nBytes, nEntries);
        if (m_bFreeKnown && !FitsFreeSpace(nNeeded, m_nFree, kFreeSpaceMarginBytes)) {
            m_outcome.detail = DescribeSpace(nNeeded);
            return StageResult::kNoSpace;
        }
        return StageResult::kStaged;
    }

    // Unpacks on this thread while the writer's threads create, write and
    // flush the staged files: inflating and waiting for Wine's server and the
    // disk overlap.
    StageResult Write() {
        CStagedFileWriter writer(m_bFlushFiles);
        if (!writer.Start()) return StageResult::kStagingFailed;
        std::unique_ptr<NestedArchive> nested;
        uint64_t nOpenNested = UINT64_MAX;
        uint64_t nStaged = 0;
        size_t nFiles = 0;
        for (size_t i = 0; i < m_items.size(); ++i) nFiles += !m_entries[i].bFolder && !m_superseded[i];
        m_outcome.package.files.reserve(nFiles);
        // Each name moves into the staged package rather than being copied: the
        // names of a package at its cap are megabytes.
        for (size_t i = 0; i < m_items.size(); ++i) {
            Item& item = m_items[i];
            if (m_entries[i].bFolder) {
                m_outcome.package.folders.push_back(std::move(m_entries[i].target));
                ++m_outcome.package.nEntries;
                continue;
            }
            if (m_superseded[i]) continue;
            CZipReader* pReader = &m_outer;
            if (item.bNested) {
                if (item.nOuter != nOpenNested) {
                    // The archive before is done with: its memory or spool file goes.
                    nested.reset();
                    if (nOpenNested != UINT64_MAX) RemoveTree(SpoolPath(nOpenNested));
                    nested.reset(new (std::nothrow) NestedArchive);
                    ZipEntryInfo info;
                    if (!nested || !m_outer.GetEntry(item.nOuter, info) ||
                        OpenNested(item.nOuter, info, *nested, false) != NestedOpen::kOpened) {
                        m_outcome.detail = info.strName;
                        return StageResult::kEntryFailed;
                    }
                    nOpenNested = item.nOuter;
                }
                pReader = &nested->reader;
            }
            StagedFile file;
            // A few dozen files per folder: Wine looks up a name it does not
            // find by reading the whole folder, so one folder of thousands
            // of new files costs quadratic time.
            const std::string folder = "b" + std::to_string(nStaged / kStagedFilesPerFolder);
            if (nStaged % kStagedFilesPerFolder == 0 &&
                !::CreateDirectoryW(JoinRelativeUtf8(m_staging, folder).c_str(), nullptr)) {
                return StageResult::kStagingFailed;
            }
            file.staged = folder + "/f" + std::to_string(nStaged);
            ++nStaged;
            file.target = std::move(m_entries[i].target);
            file.nSize = item.nSize;
            file.nCrc = item.nCrc;
            StagedFileInfo output;
            output.path = JoinRelativeUtf8(m_staging, file.staged);
            output.bHasTime = item.bHasTime;
            output.ftModified = item.ftModified;
            output.dwAttributes = item.dwAttributes;
            const auto toWriter = [&writer](const char* lpData, size_t nSize) { return writer.Write(lpData, nSize); };
            const uint64_t nIndex = item.bNested ? item.nInner : item.nOuter;
            item.nStaged = m_outcome.package.files.size();
            m_outcome.package.files.push_back(std::move(file));
            const bool bRead = writer.Begin(i, output) && pReader->ReadEntry(nIndex, toWriter);
            if (!bRead || !writer.End()) {
                writer.Abort();
                return WriterFailure(writer, i);
            }
            ++m_outcome.package.nEntries;
            m_outcome.package.nBytes += item.nSize;
        }
        size_t nFailed = 0;
        DWORD dwError = 0;
        if (!writer.Finish(&nFailed, &dwError)) return Failed(nFailed, dwError);
        return StageResult::kStaged;
    }

    // An entry that did not arrive whole, or a staged file the writer could
    // not write: the writer's failure, if any, is the one to name.
    StageResult WriterFailure(const CStagedFileWriter& writer, size_t nEntry) {
        size_t nFailed = nEntry;
        DWORD dwError = 0;
        if (!writer.HasFailed(&nFailed, &dwError)) nFailed = nEntry;
        return Failed(nFailed, dwError);
    }

    StageResult Failed(size_t nItem, DWORD dwError) {
        const size_t nStagedFile = m_items[nItem].nStaged;
        m_outcome.detail =
            nStagedFile == SIZE_MAX ? m_entries[nItem].target : m_outcome.package.files[nStagedFile].target;
        if (dwError != 0) m_outcome.detail += " (Win32 error " + std::to_string(dwError) + ")";
        return StageResult::kEntryFailed;
    }

    static bool IsNestedArchive(const ZipEntryInfo& info) { return IsNestedArchiveName(info.strName, info.bFolder); }

    const std::wstring m_archivePath;
    const std::wstring m_clientFolder;
    const std::wstring m_staging;
    const bool m_bFlushFiles;
    StageOutcome& m_outcome;
    CZipReader m_outer;
    std::vector<Item> m_items;
    std::vector<PlannedEntry> m_entries;  // where each item goes
    std::vector<bool> m_superseded;
    std::vector<std::wstring> m_spools;
    ZipDirectoryCount m_counted;     // directory records and name bytes of every archive read so far
    uint64_t m_nCollectedBytes = 0;  // declared bytes of the files collected and of the spool files
    uint64_t m_nSpoolBytes = 0;
    bool m_bFreeKnown = false;
    uint64_t m_nFree = 0;            // the volume's free space before anything was written
};

}  // namespace

std::wstring StagingFolderOf(const std::wstring& clientFolder) {
    return clientFolder + L"\\" + Utf8ToWide(kStagingFolderName);
}

StageOutcome StagePackage(const std::wstring& archivePath, const std::wstring& clientFolder, bool bFlushFiles) {
    StageOutcome outcome;
    outcome.result = Stager(archivePath, clientFolder, bFlushFiles, outcome).Run();
    return outcome;
}

const char* StageProblemText(StageResult result) {
    switch (result) {
    case StageResult::kNotArchive:
        return "the package is no archive";
    case StageResult::kRefusedName:
        return "refused, unsafe or reserved entry name";
    case StageResult::kClash:
        return "refused, a file where a folder is, or a folder that is not empty where the package holds a file";
    case StageResult::kNoSpace:
        return "refused, not enough free space";
    case StageResult::kOverCaps:
        return "refused, too many entries or too long entry names";
    case StageResult::kEntryFailed:
        return "an entry could not be read whole or not be staged";
    case StageResult::kStagingFailed:
        return "the staging folder could not be made";
    case StageResult::kStaged:
        break;
    }
    return "staged";
}
