#include "install/PackageExtract.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>

#include "install/ZipReader.h"

namespace {

std::wstring WideFromCodePage(UINT nCodePage, const std::string& text) {
    if (text.empty()) return std::wstring();
    int nLen = static_cast<int>(text.size());
    int nWide = ::MultiByteToWideChar(nCodePage, 0, text.data(), nLen, nullptr, 0);
    if (nWide <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(nWide), L'\0');
    ::MultiByteToWideChar(nCodePage, 0, text.data(), nLen, &out[0], nWide);
    return out;
}

// The folder as a full path without a trailing separator.
std::wstring FullFolderPath(const std::string& folder) {
    std::wstring wide = WideFromCodePage(CP_ACP, folder);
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
    for (wchar_t c : WideFromCodePage(CP_UTF8, name)) {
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
bool WriteEntry(CZipReader& reader, uint64_t nIndex, const ZipEntryInfo& info, const std::wstring& folder) {
    const std::string name = PackageEntryTargetName(info.strName);
    if (!IsSafeEntryName(name)) return false;
    return reader.UnzipToFile(nIndex, EntryPath(folder, name));
}

// A nested archive is held in memory, one buffer of its size, and its
// entries are all written as files, whatever their names.
bool WriteNestedArchive(CZipReader& outer, uint64_t nIndex, const ZipEntryInfo& info,
                        const std::wstring& folder) {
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
            !WriteEntry(inner, static_cast<uint64_t>(j), entry, folder)) {
            bWhole = false;
        }
    }
    return bWhole;
}

}  // namespace

bool ExtractPackage(const std::string& archivePath, const std::string& targetFolder) {
    const std::wstring folder = FullFolderPath(targetFolder);
    if (folder.empty()) return false;
    CZipReader reader;
    if (!reader.OpenFile(LongPathForm(WideFromCodePage(CP_ACP, archivePath)))) return false;

    bool bWhole = true;
    const int64_t nCount = reader.GetEntryCount();
    for (int64_t i = 0; i < nCount; ++i) {
        const uint64_t nIndex = static_cast<uint64_t>(i);
        ZipEntryInfo info;
        if (!reader.GetEntry(nIndex, info)) {
            bWhole = false;
            continue;
        }
        // A folder entry holds no archive, whatever its name says.
        const bool bNested = !info.bFolder && info.strName.find(".zip") != std::string::npos;
        const bool bWritten = bNested ? WriteNestedArchive(reader, nIndex, info, folder)
                                      : WriteEntry(reader, nIndex, info, folder);
        if (!bWritten) bWhole = false;
    }
    return bWhole && nCount >= 0;
}
