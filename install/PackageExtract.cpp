#include "install/PackageExtract.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>

#include "base/Charset.h"
#include "install/PackageEntryName.h"
#include "install/ZipReader.h"

namespace {

// The folder as a full path without a trailing separator.
std::wstring FullFolderPath(const std::string& folder) {
    std::wstring wide = CodePageToWide(CP_ACP, folder);
    if (wide.empty()) return wide;
    DWORD dwLen = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (dwLen > 0) {
        std::wstring full(dwLen, L'\0');
        dwLen = ::GetFullPathNameW(wide.c_str(), dwLen, &full[0], nullptr);
        if (dwLen > 0 && dwLen < full.size()) {
            full.resize(dwLen);
            wide = full;
        }
    }
    while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    return wide;
}

// Paths past MAX_PATH need the "\\?\" form, which Win32 takes literally: the
// parts joined here are already checked and use backslashes only.
std::wstring LongPathForm(const std::wstring& path) {
    if (path.size() < MAX_PATH) return path;
    if (path.size() > 2 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
    if (path.compare(0, 2, L"\\\\") == 0 && path.compare(0, 4, L"\\\\?\\") != 0) {
        return L"\\\\?\\UNC\\" + path.substr(2);
    }
    return path;
}

// The target folder joined with a checked entry name (UTF-8).
std::wstring EntryPath(const std::wstring& folder, const std::string& name) {
    std::wstring path = folder;
    bool bNewSegment = true;
    for (wchar_t c : CodePageToWide(CP_UTF8, name)) {
        if (c == L'/' || c == L'\\') {
            bNewSegment = true;
            continue;
        }
        if (bNewSegment) path.push_back(L'\\');
        bNewSegment = false;
        path.push_back(c);
    }
    return LongPathForm(path);
}

// One entry to disk under its target name, below the folder only.
bool WriteEntry(CZipReader& reader, uint64_t nIndex, const ZipEntryInfo& info, const std::wstring& folder,
                ExtractStats& stats) {
    const std::string name = PackageEntryTargetName(info.strName);
    const bool bWritten = IsSafeEntryName(name) && reader.UnzipToFile(nIndex, EntryPath(folder, name));
    ++(bWritten ? stats.nWritten : stats.nFailed);
    return bWritten;
}

// A nested archive is held in memory, one buffer of its size, and its
// entries are all written as files, whatever their names.
bool WriteNestedArchive(CZipReader& outer, uint64_t nIndex, const ZipEntryInfo& info,
                        const std::wstring& folder, ExtractStats& stats) {
    if (info.nSize > SIZE_MAX) return false;
    const size_t nSize = static_cast<size_t>(info.nSize);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[nSize == 0 ? 1 : nSize]);
    if (!buffer) return false;
    if (!outer.UnzipToMemory(nIndex, buffer.get(), nSize)) return false;

    CZipReader inner;  // released before the buffer it reads
    if (!inner.OpenMemory(buffer.get(), nSize)) return false;
    bool bWhole = true;
    const int64_t nCount = inner.GetEntryCount();
    for (int64_t j = 0; j < nCount; ++j) {
        ZipEntryInfo entry;
        if (!inner.GetEntry(static_cast<uint64_t>(j), entry) ||
            !WriteEntry(inner, static_cast<uint64_t>(j), entry, folder, stats)) {
            bWhole = false;
        }
    }
    return bWhole;
}

}  // namespace

bool ExtractPackage(const std::string& archivePath, const std::string& targetFolder, ExtractStats* pStats) {
    ExtractStats ignored;
    ExtractStats& stats = pStats ? *pStats : ignored;
    const std::wstring folder = FullFolderPath(targetFolder);
    if (folder.empty()) return false;
    CZipReader reader;
    if (!reader.OpenFile(LongPathForm(CodePageToWide(CP_ACP, archivePath)))) return false;

    bool bWhole = true;
    const int64_t nCount = reader.GetEntryCount();
    for (int64_t i = 0; i < nCount; ++i) {
        const uint64_t nIndex = static_cast<uint64_t>(i);
        ZipEntryInfo info;
        if (!reader.GetEntry(nIndex, info)) {
            ++stats.nFailed;
            bWhole = false;
            continue;
        }
        // A folder entry holds no archive, whatever its name says.
        const bool bNested = !info.bFolder && info.strName.find(".zip") != std::string::npos;
        if (bNested) {
            // A nested archive that cannot be read counts once; its entries
            // count for themselves.
            const uint64_t nFailedBefore = stats.nFailed;
            if (!WriteNestedArchive(reader, nIndex, info, folder, stats)) {
                bWhole = false;
                if (stats.nFailed == nFailedBefore) ++stats.nFailed;
            }
        } else if (!WriteEntry(reader, nIndex, info, folder, stats)) {
            bWhole = false;
        }
    }
    return bWhole && nCount >= 0;
}
