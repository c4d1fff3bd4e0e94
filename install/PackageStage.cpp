#include "install/PackageStage.h"

#include <windows.h>

#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "base/Charset.h"
#include "base/LongPath.h"
#include "base/RunLog.h"
#include "install/InstallFiles.h"
#include "install/InstallNames.h"
#include "install/InstallPlan.h"
#include "install/PackageEntryName.h"
#include "install/PackageLimits.h"
#include "install/StagedFileWriter.h"
#include "install/ZipReader.h"

namespace {

constexpr uint64_t kStagedFilesPerFolder = 64;

// One entry to place: where it comes from and where it goes.
struct Item {
    PlannedEntry entry;
    uint64_t nOuter = 0;  // index in the package
    bool bNested = false;
    uint64_t nInner = 0;  // index in the nested archive
    uint64_t nSize = 0;
    uint32_t nCrc = 0;
    bool bHasTime = false;
    FILETIME ftModified{};
    DWORD dwAttributes = 0;
};

// A nested archive opened over memory or over its spool file. The buffer is
// declared first so that it outlives the reader over it.
struct NestedArchive {
    std::unique_ptr<unsigned char[]> buffer;
    CZipReader reader;
};

enum class NestedOpen { kOpened, kNotArchive, kFailed };

class Stager {
public:
    Stager(const std::wstring& archivePath, const std::wstring& clientFolder, bool bFlushFiles, StageOutcome& outcome)
        : m_archivePath(archivePath),
          m_clientFolder(clientFolder),
          m_staging(StagingFolderOf(clientFolder)),
          m_bFlushFiles(bFlushFiles),
          m_outcome(outcome) {}

    StageResult Run() {
        if (!m_outer.OpenFile(m_archivePath)) return StageResult::kNotArchive;
        // A journal not yet resolved owns the staging folder and its backups.
        if (PathExists(m_clientFolder + L"\\" + Utf8ToWide(kJournalFileName))) return StageResult::kStagingFailed;
        if (!CreateFolderTree(m_clientFolder) || !RemoveTree(m_staging) ||
            !::CreateDirectoryW(m_staging.c_str(), nullptr)) {
            return StageResult::kStagingFailed;
        }
        StageResult result = Collect();
        if (result == StageResult::kStaged) result = Check();
        if (result == StageResult::kStaged) result = Write();
        for (const std::wstring& spool : m_spools) RemoveTree(spool);
        return result;
    }

private:
    std::wstring SpoolPath(uint64_t nOuter) const { return m_staging + L"\\s" + std::to_wstring(nOuter); }

    NestedOpen OpenNested(uint64_t nOuter, const ZipEntryInfo& info, NestedArchive& nested) {
        if (info.nSize <= kMaxNestedArchiveInMemory) {
            const size_t nSize = static_cast<size_t>(info.nSize);
            nested.buffer.reset(new (std::nothrow) unsigned char[nSize == 0 ? 1 : nSize]);
            if (!nested.buffer || !m_outer.UnzipToMemory(nOuter, nested.buffer.get(), nSize)) {
                return NestedOpen::kFailed;
            }
            return nested.reader.OpenMemory(nested.buffer.get(), nSize) ? NestedOpen::kOpened : NestedOpen::kNotArchive;
        }
        // Larger ones are read from a file, whatever their size; the spool
        // written while collecting serves the writing pass too.
        const std::wstring spool = SpoolPath(nOuter);
        if (!PathExists(spool)) {
            m_spools.push_back(spool);
            if (!m_outer.SpoolToFile(nOuter, spool)) return NestedOpen::kFailed;
        }
        return nested.reader.OpenFile(spool) ? NestedOpen::kOpened : NestedOpen::kNotArchive;
    }

    StageResult AddItem(const ZipEntryInfo& info, uint64_t nOuter, bool bNested, uint64_t nInner) {
        Item item;
        item.entry.target = PackageEntryTargetName(info.strName);
        item.entry.bFolder = info.bFolder;
        if (!IsSafeEntryName(item.entry.target) || IsReservedEntryName(item.entry.target)) {
            m_outcome.detail = info.strName;
            return StageResult::kRefusedName;
        }
        item.nOuter = nOuter;
        item.bNested = bNested;
        item.nInner = nInner;
        item.nSize = info.nSize;
        item.nCrc = info.nCrc;
        item.bHasTime = info.bHasTime;
        item.ftModified = info.ftModified;
        item.dwAttributes = info.dwAttributes;
        m_items.push_back(item);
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
            const NestedOpen open = OpenNested(nOuter, info, nested);
            if (open == NestedOpen::kFailed) {
                m_outcome.detail = info.strName;
                return StageResult::kEntryFailed;
            }
            if (open == NestedOpen::kNotArchive) {
                runlog::Printf("package entry %s: named like an archive but is none, skipped", info.strName.c_str());
                ++m_outcome.nSkippedArchives;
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
        std::vector<PlannedEntry> entries;
        entries.reserve(m_items.size());
        for (const Item& item : m_items) entries.push_back(item.entry);
        if (HasFileFolderClash(entries, &m_outcome.detail)) return StageResult::kClash;
        m_superseded = SupersededEntries(entries);

        uint64_t nNeeded = 0;
        // Folders found missing: nothing below them exists, so a first
        // installation of thousands of files asks once per folder, not once
        // per file. Folders found present are not asked for again.
        std::unordered_set<std::wstring> missing;
        std::unordered_set<std::wstring> present;
        for (size_t i = 0; i < m_items.size(); ++i) {
            const Item& item = m_items[i];
            if (item.entry.bFolder || m_superseded[i]) continue;
            nNeeded = SaturatingAdd(nNeeded, item.nSize);
            const std::wstring target = JoinRelativeUtf8(m_clientFolder, item.entry.target);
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
                m_outcome.detail = item.entry.target;
                return StageResult::kClash;
            }
        }
        uint64_t nFree = 0;
        if (FreeBytesOfVolume(m_clientFolder, nFree) && !FitsFreeSpace(nNeeded, nFree, kFreeSpaceMarginBytes)) {
            m_outcome.detail = std::to_string(nNeeded) + " bytes needed, " + std::to_string(nFree) + " free";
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
        for (size_t i = 0; i < m_items.size(); ++i) {
            const Item& item = m_items[i];
            if (item.entry.bFolder) {
                m_outcome.journal.folders.push_back(item.entry.target);
                ++m_outcome.nEntries;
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
                        OpenNested(item.nOuter, info, *nested) != NestedOpen::kOpened) {
                        m_outcome.detail = info.strName;
                        return StageResult::kEntryFailed;
                    }
                    nOpenNested = item.nOuter;
                }
                pReader = &nested->reader;
            }
            JournalFile file;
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
            file.target = item.entry.target;
            file.nSize = item.nSize;
            file.nCrc = item.nCrc;
            StagedFileInfo output;
            output.path = JoinRelativeUtf8(m_staging, file.staged);
            output.bHasTime = item.bHasTime;
            output.ftModified = item.ftModified;
            output.dwAttributes = item.dwAttributes;
            const auto toWriter = [&writer](const char* lpData, size_t nSize) { return writer.Write(lpData, nSize); };
            const uint64_t nIndex = item.bNested ? item.nInner : item.nOuter;
            const bool bRead = writer.Begin(i, output) && pReader->ReadEntry(nIndex, toWriter);
            if (!bRead || !writer.End()) {
                writer.Abort();
                return WriterFailure(writer, i);
            }
            m_outcome.journal.files.push_back(file);
            ++m_outcome.nEntries;
            m_outcome.nBytes += item.nSize;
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
        m_outcome.detail = m_items[nItem].entry.target;
        if (dwError != 0) m_outcome.detail += " (Win32 error " + std::to_string(dwError) + ")";
        return StageResult::kEntryFailed;
    }

    static bool IsNestedArchive(const ZipEntryInfo& info) {
        // A folder entry holds no archive, whatever its name says.
        return !info.bFolder && info.strName.find(".zip") != std::string::npos;
    }

    const std::wstring m_archivePath;
    const std::wstring m_clientFolder;
    const std::wstring m_staging;
    const bool m_bFlushFiles;
    StageOutcome& m_outcome;
    CZipReader m_outer;
    std::vector<Item> m_items;
    std::vector<bool> m_superseded;
    std::vector<std::wstring> m_spools;
};

}  // namespace

std::wstring StagingFolderOf(const std::wstring& clientFolder) {
    return clientFolder + L"\\" + Utf8ToWide(kStagingFolderName);
}

StageResult StagePackage(const std::wstring& archivePath, const std::wstring& clientFolder, bool bFlushFiles,
                         StageOutcome& outcome) {
    outcome = StageOutcome();
    return Stager(archivePath, clientFolder, bFlushFiles, outcome).Run();
}
