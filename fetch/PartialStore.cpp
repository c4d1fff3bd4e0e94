#include "fetch/PartialStore.h"

#include <windows.h>
#include <shlobj.h>

#include <map>

#include "BuildConfig.h"
#include "base/FileOps.h"
#include "base/Handles.h"
#include "base/LongPath.h"
#include "base/RunLog.h"

namespace {

// A record holds a URL and a validator; anything longer is not one.
constexpr DWORD kMaxRecordBytes = 64 * 1024;
constexpr char kRecordTempSuffix[] = ".tmp";
constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000;
constexpr size_t kStemLength = 16;

bool IsStem(const std::string& s) {
    if (s.size() != kStemLength) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

struct Found {
    bool bPart = false;
    bool bRecord = false;
    uint64_t nNewest = 0;  // the last write of either, in FILETIME ticks
};

void Remove(const std::string& path, const char* lpWhy) {
    if (::DeleteFileA(path.c_str())) {
        runlog::Printf("partial download %s removed: %s", path.c_str(), lpWhy);
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        runlog::Printf("partial download %s: not removed (error %lu)", path.c_str(), ::GetLastError());
    }
}

}  // namespace

PartialPaths PartialPathsFor(const std::string& folder, const std::string& url) {
    const std::string base = folder + "\\" + PartialStem(url);
    return PartialPaths{base + kPartialFileExtension, base + kPartialRecordExtension};
}

std::string PreparePartialFolder() {
    char buffer[MAX_PATH + 1] = {};
    if (FAILED(::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer)) || !buffer[0])
        return std::string();
    const std::string logFolder =
        std::string(buffer) + "\\" + build_config::kProductName + "_" + build_config::kEditionId;
    const std::string folder = logFolder + "\\" + kPartialFolderName;
    ::CreateDirectoryA(logFolder.c_str(), nullptr);
    ::CreateDirectoryA(folder.c_str(), nullptr);
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        runlog::Printf("partial downloads cannot be kept: folder %s unusable (error %lu)", folder.c_str(),
                       ::GetLastError());
        return std::string();
    }
    return folder;
}

bool ReadPartialRecord(const std::string& path, PartialRecord& record) {
    UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0 || size.QuadPart > kMaxRecordBytes) return false;
    std::string text(static_cast<size_t>(size.QuadPart), '\0');
    DWORD nRead = 0;
    if (!::ReadFile(file.Get(), &text[0], static_cast<DWORD>(text.size()), &nRead, nullptr) || nRead != text.size())
        return false;
    return ParsePartialRecord(text, record);
}

bool WritePartialRecord(const std::string& path, const PartialRecord& record) {
    const std::string text = FormatPartialRecord(record);
    if (text.empty() || text.size() > kMaxRecordBytes) return false;
    const std::string temp = path + kRecordTempSuffix;
    {
        UniqueHandle file(
            ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file || !WriteAllBytes(file.Get(), text.data(), text.size()) || !::FlushFileBuffers(file.Get())) {
            file.Reset();
            ::DeleteFileA(temp.c_str());
            return false;
        }
    }
    if (!::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

bool PartialFileBytes(const std::string& path, uint64_t& nBytes) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    nBytes = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool CutPartial(const std::string& path, uint64_t nBytes) {
    UniqueHandle file(::CreateFileW(LongFullPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.Get(), &size)) return false;
    if (static_cast<uint64_t>(size.QuadPart) <= nBytes) return true;
    return SetFileLength(file.Get(), nBytes);
}

void RemovePartial(const PartialPaths& paths) {
    if (!paths.record.empty()) ::DeleteFileA(paths.record.c_str());
    // temp.zip lives in the client folder, whose path may pass MAX_PATH.
    const std::wstring part = LongFullPath(paths.part);
    if (!part.empty()) ::DeleteFileW(part.c_str());
}

void SweepPartials(const std::string& folder, const std::vector<std::string>* pPending) {
    if (folder.empty()) return;
    WIN32_FIND_DATAA data = {};
    const UniqueFind find(::FindFirstFileA((folder + "\\*").c_str(), &data));
    if (!find) return;
    std::map<std::string, Found> found;
    std::vector<std::string> strays;
    do {
        const std::string name = data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string part = kPartialFileExtension;
        const std::string record = kPartialRecordExtension;
        const std::string recordTemp = record + kRecordTempSuffix;
        if (EndsWith(name, part) && IsStem(name.substr(0, name.size() - part.size()))) {
            Found& f = found[name.substr(0, kStemLength)];
            f.bPart = true;
            f.nNewest = std::max(f.nNewest, Ticks(data.ftLastWriteTime));
        } else if (EndsWith(name, record) && IsStem(name.substr(0, name.size() - record.size()))) {
            Found& f = found[name.substr(0, kStemLength)];
            f.bRecord = true;
            f.nNewest = std::max(f.nNewest, Ticks(data.ftLastWriteTime));
        } else if (EndsWith(name, recordTemp) && IsStem(name.substr(0, name.size() - recordTemp.size()))) {
            strays.push_back(name);
        }
    } while (::FindNextFileA(find.Get(), &data));

    FILETIME now = {};
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t nMaxAge = static_cast<uint64_t>(build_config::kPartialMaxAgeDays) * kSecondsPerDay;
    for (const auto& entry : found) {
        const PartialPaths paths{folder + "\\" + entry.first + kPartialFileExtension,
                                 folder + "\\" + entry.first + kPartialRecordExtension};
        PartialRecord record;
        const bool bRecord = entry.second.bRecord && ReadPartialRecord(paths.record, record);
        const uint64_t nNowTicks = Ticks(now);
        const uint64_t nAge =
            nNowTicks > entry.second.nNewest ? (nNowTicks - entry.second.nNewest) / kFileTimeTicksPerSecond : 0;
        if (KeepPartial(entry.first, bRecord ? &record : nullptr, entry.second.bPart, nAge, nMaxAge, pPending))
            continue;
        const char* lpWhy = !bRecord || !entry.second.bPart ? "half of a pair"
                            : nAge > nMaxAge                ? "older than the age limit"
                                                            : "its package is no longer pending";
        Remove(paths.record, lpWhy);
        Remove(paths.part, lpWhy);
    }
    for (const std::string& name : strays) Remove(folder + "\\" + name, "a record never finished");
}
