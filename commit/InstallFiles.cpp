#include "commit/InstallFiles.h"

#include <windows.h>

#include <zlib.h>

#include <memory>
#include <new>
#include <vector>

#include "base/FileOps.h"
#include "base/Handles.h"

namespace {

// Bytes read per call when checking a file: Wine's per-call cost disappears.
constexpr DWORD kReadChunk = 1 << 20;

bool MatchesPartFileName(const wchar_t* lpName) {
    const std::wstring name(lpName);
    const std::wstring suffix = L".part";
    if (name.size() < 4 + suffix.size()) return false;
    if (name.compare(0, 4, L"~aup") != 0 && name.compare(0, 4, L"~AUP") != 0) return false;
    return _wcsicmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

// Calls onFile(folder, data) for every file below folder, depth first; a
// junction or symbolic link to a folder is not followed (it may lead out of
// the tree, or back into it).
template <typename OnFile>
void ForEachFileBelow(const std::wstring& folder, OnFile onFile) {
    std::vector<std::wstring> pending{folder};
    while (!pending.empty()) {
        const std::wstring current = pending.back();
        pending.pop_back();
        WIN32_FIND_DATAW data;
        UniqueFind find = FindFirstInFolder(current, data);
        if (!find) continue;
        do {
            if (IsDotName(data.cFileName)) continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    pending.push_back(current + L"\\" + data.cFileName);
                }
                continue;
            }
            onFile(current, data);
        } while (::FindNextFileW(find.Get(), &data));
    }
}

}  // namespace

StepResult FileSizeAndCrc(const std::wstring& path, uint64_t& nSize, uint32_t& nCrc) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return StepResult::FailedNow();
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kReadChunk]);
    if (!buffer) return StepResult::Failed(ERROR_NOT_ENOUGH_MEMORY);
    uLong crc = crc32(0L, Z_NULL, 0);
    nSize = 0;
    for (;;) {
        DWORD dwRead = 0;
        // Taken before the handle's owner closes it: a locked range reads
        // as a lock violation, which the caller waits out.
        if (!::ReadFile(file.Get(), buffer.get(), kReadChunk, &dwRead, nullptr)) return StepResult::FailedNow();
        if (dwRead == 0) break;
        crc = crc32(crc, buffer.get(), dwRead);
        nSize += dwRead;
    }
    nCrc = static_cast<uint32_t>(crc);
    return StepResult::Done();
}

unsigned RemoveStrayPartFiles(const std::wstring& folder) {
    unsigned nRemoved = 0;
    ForEachFileBelow(folder, [&nRemoved](const std::wstring& current, const WIN32_FIND_DATAW& data) {
        if (MatchesPartFileName(data.cFileName) && RemoveFile(current + L"\\" + data.cFileName)) ++nRemoved;
    });
    return nRemoved;
}

bool RemoveEmptyFolders(const std::wstring& path) {
    const DWORD dwAttributes = ::GetFileAttributesW(path.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) return true;
    if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::SetLastError(ERROR_DIRECTORY);
        return false;
    }
    if (!(dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<std::wstring> children;
        WIN32_FIND_DATAW data;
        UniqueFind find = FindFirstInFolder(path, data);
        if (find) {
            do {
                if (IsDotName(data.cFileName)) continue;
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    // Not a failure of any call: say what keeps the folder.
                    ::SetLastError(ERROR_DIR_NOT_EMPTY);
                    return false;
                }
                children.push_back(path + L"\\" + data.cFileName);
            } while (::FindNextFileW(find.Get(), &data));
        }
        find.Reset();
        for (const std::wstring& child : children) {
            if (!RemoveEmptyFolders(child)) return false;
        }
    }
    MakeReplaceable(path);
    return ::RemoveDirectoryW(path.c_str()) != FALSE;
}

std::vector<std::wstring> NamesInFolder(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    UniqueFind find = FindFirstInFolder(folder, data);
    if (!find) return names;
    do {
        if (!IsDotName(data.cFileName)) names.push_back(data.cFileName);
    } while (::FindNextFileW(find.Get(), &data));
    return names;
}

uint64_t TreeBytes(const std::wstring& path, uint64_t& nFiles) {
    nFiles = 0;
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return 0;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        nFiles = 1;
        return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    uint64_t nBytes = 0;
    ForEachFileBelow(path, [&nBytes, &nFiles](const std::wstring&, const WIN32_FIND_DATAW& data) {
        ++nFiles;
        nBytes += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    });
    return nBytes;
}
