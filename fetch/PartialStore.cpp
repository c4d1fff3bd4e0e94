/*
 * Keeps the part and record files on disk and leaves the decisions about them to the rules in
 * PartialRules. PreparePartialFolder gives the folder, PartialPathsFor names the pair for a URL,
 * and the read, write, cut and remove functions then work on those paths. SweepPartials goes the
 * other way: it lists the folder, joins files into pairs by stem and asks KeepPartial about each
 * pair. No state is held between calls, so what one run leaves for the next is in the files and
 * their last write times.
 */
#include "fetch/PartialStore.h"

#include <windows.h>
#include <shlobj.h>

#include <map>

#include "BuildConfig.h"
#include "base/Charset.h"
#include "base/FileOps.h"
#include "base/Handles.h"
#include "base/KnownFolders.h"
#include "base/LongPath.h"
#include "base/RunLog.h"

namespace {

// A record holds a URL and a validator; anything longer is not one.
constexpr DWORD kMaxRecordBytes = 64 * 1024;
constexpr wchar_t kRecordTempSuffix[] = L".tmp";
constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000;
constexpr size_t kStemLength = 16;

// Upper-case digits are refused too, since PartialStem writes lower case; a file with another kind
// of name is not taken for one of ours by the sweep.
bool IsStem(const std::wstring& s) {
    if (s.size() != kStemLength) return false;
    for (wchar_t c : s) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

// The size test comes first, so the subtraction cannot wrap; callers rely on the same test when
// they cut the tail off a name.
bool EndsWith(const std::wstring& s, const std::wstring& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

struct Found {
    bool bPart = false;
    bool bRecord = false;
    uint64_t nNewest = 0;  // the last write of either, in FILETIME ticks
};

// A file that is already gone is passed over in silence, as the sweep calls this for both names
// even when only one was found.
void Remove(const std::wstring& path, const char* lpWhy) {
    if (::DeleteFileW(path.c_str())) {
        runlog::Printf("partial download %s removed: %s", WideToUtf8(path).c_str(), lpWhy);
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        // Taken before the path is converted and the line logged, as either may change the
        // thread's last error.
        const DWORD dwError = ::GetLastError();
        runlog::Printf("partial download %s: not removed (error %lu)", WideToUtf8(path).c_str(), dwError);
    }
}

}  // namespace

PartialPaths PartialPathsFor(const std::wstring& folder, const std::string& url) {
    const std::wstring base = folder + L"\\" + Utf8ToWide(PartialStem(url));
    return PartialPaths{base + Utf8ToWide(kPartialFileExtension), base + Utf8ToWide(kPartialRecordExtension)};
}

std::wstring PreparePartialFolder() {
    const std::wstring local = KnownFolderPath(FOLDERID_LocalAppData);
    if (local.empty()) return std::wstring();
    const std::wstring logFolder =
        local + L"\\" + Utf8ToWide(build_config::kProductName) + L"_" + Utf8ToWide(build_config::kEditionId);
    // CreateDirectoryW makes only the last level of a path, so the outer folder has to be made
    // first.
    const std::wstring folder = logFolder + L"\\" + Utf8ToWide(kPartialFolderName);
    ::CreateDirectoryW(logFolder.c_str(), nullptr);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    // The results of both creations are ignored because they also fail when the folder exists;
    // what stands there now decides.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const DWORD dwError = ::GetLastError();
        runlog::Printf("partial downloads cannot be kept: folder %s unusable (error %lu)", WideToUtf8(folder).c_str(),
                       dwError);
        return std::wstring();
    }
    return folder;
}

bool ReadPartialRecord(const std::wstring& path, PartialRecord& record) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size = {};
    // The bound is tested before the buffer is allocated, and it also keeps the size within the
    // DWORD that ReadFile takes.
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0 || size.QuadPart > kMaxRecordBytes) return false;
    std::string text(static_cast<size_t>(size.QuadPart), '\0');
    DWORD nRead = 0;
    // A short read counts as no record, so a cut-off text does not reach the parser.
    if (!::ReadFile(file.Get(), &text[0], static_cast<DWORD>(text.size()), &nRead, nullptr) || nRead != text.size())
        return false;
    return ParsePartialRecord(text, record);
}

StepResult WritePartialRecord(const std::wstring& path, const PartialRecord& record) {
    const std::string text = FormatPartialRecord(record);
    // The same limit as in ReadPartialRecord, so that a record written here is not refused for its
    // size later. The text is empty when the record breaks a rule of the format, and then the old
    // file stays untouched.
    if (text.empty() || text.size() > kMaxRecordBytes) return StepResult::Failed(ERROR_INVALID_DATA);
    const std::wstring temp = path + kRecordTempSuffix;
    {
        // CREATE_ALWAYS empties a temporary file left by an earlier run. The handle shares
        // nothing, so the block must end, closing it, before the file can be renamed below.
        UniqueHandle file(
            ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return StepResult::FailedNow();
        // Flushed before the rename, or after a power loss the final name could stand for contents
        // that had not reached the disk.
        if (!WriteAllBytes(file.Get(), text.data(), text.size()) || !::FlushFileBuffers(file.Get())) {
            // Taken before the handle is closed and the file deleted.
            const StepResult failed = StepResult::FailedNow();
            // Closed first, because the open handle does not share deletion and DeleteFileW would
            // fail.
            file.Reset();
            ::DeleteFileW(temp.c_str());
            return failed;
        }
    }
    if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const StepResult failed = StepResult::FailedNow();
        ::DeleteFileW(temp.c_str());
        return failed;
    }
    return StepResult::Done();
}

bool PartialFileBytes(const std::wstring& path, uint64_t& nBytes) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // The length comes in two halves: high 1 and low 0 make 4294967296 bytes.
    nBytes = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

StepResult CutPartial(const std::wstring& path, uint64_t nBytes) {
    // Writing is not shared, so the open fails while another handle has write access to the part,
    // and the caller learns that it was not cut.
    UniqueHandle file(::CreateFileW(LongFullPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return StepResult::FailedNow();
    // Each failure is taken before the handle's owner closes it.
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.Get(), &size)) return StepResult::FailedNow();
    // A part that is already short enough is left alone; setting the length would otherwise extend
    // it with bytes that were never downloaded.
    if (static_cast<uint64_t>(size.QuadPart) <= nBytes) return StepResult::Done();
    return SetFileLength(file.Get(), nBytes) ? StepResult::Done() : StepResult::FailedNow();
}

// Makes no report: a file that is missing and one that could not be deleted look the same to the
// caller.
void RemovePartial(const PartialPaths& paths) {
    if (!paths.record.empty()) ::DeleteFileW(paths.record.c_str());
    // temp.zip lives in the client folder, whose path may pass MAX_PATH.
    const std::wstring part = LongFullPath(paths.part);
    if (!part.empty()) ::DeleteFileW(part.c_str());
}

void SweepPartials(const std::wstring& folder, const std::vector<std::string>* pPending) {
    if (folder.empty()) return;
    WIN32_FIND_DATAW data = {};
    const UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return;
    // Keyed by stem, so the two files of a pair meet in one entry whichever is listed first.
    // Nothing is deleted until the listing is over.
    std::map<std::wstring, Found> found;
    std::vector<std::wstring> strays;
    const std::wstring part = Utf8ToWide(kPartialFileExtension);
    const std::wstring record = Utf8ToWide(kPartialRecordExtension);
    const std::wstring recordTemp = record + kRecordTempSuffix;
    do {
        const std::wstring name = data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (EndsWith(name, part) && IsStem(name.substr(0, name.size() - part.size()))) {
            Found& f = found[name.substr(0, kStemLength)];
            f.bPart = true;
            // The newer of the two times counts, so a part still growing beside an older record is
            // not judged by the record's age.
            f.nNewest = std::max(f.nNewest, Ticks(data.ftLastWriteTime));
        } else if (EndsWith(name, record) && IsStem(name.substr(0, name.size() - record.size()))) {
            Found& f = found[name.substr(0, kStemLength)];
            f.bRecord = true;
            f.nNewest = std::max(f.nNewest, Ticks(data.ftLastWriteTime));
        } else if (EndsWith(name, recordTemp) && IsStem(name.substr(0, name.size() - recordTemp.size()))) {
            strays.push_back(name);
        }
    } while (::FindNextFileW(find.Get(), &data));

    FILETIME now = {};
    ::GetSystemTimeAsFileTime(&now);
    // Widened before the multiplication; 7 days, for example, would be 604800 seconds.
    const uint64_t nMaxAge = static_cast<uint64_t>(build_config::kPartialMaxAgeDays) * kSecondsPerDay;
    for (const auto& entry : found) {
        const PartialPaths paths{folder + L"\\" + entry.first + part, folder + L"\\" + entry.first + record};
        // From here on this name hides the extension string used in the paths above.
        PartialRecord record;
        // A record that is there but cannot be read or parsed counts as missing, so its part goes
        // as well.
        const bool bRecord = entry.second.bRecord && ReadPartialRecord(paths.record, record);
        const uint64_t nNowTicks = Ticks(now);
        // A write time ahead of the clock gives age 0; the unsigned subtraction would wrap to a
        // huge age and delete a fresh pair.
        const uint64_t nAge =
            nNowTicks > entry.second.nNewest ? (nNowTicks - entry.second.nNewest) / kFileTimeTicksPerSecond : 0;
        if (KeepPartial(WideToUtf8(entry.first), bRecord ? &record : nullptr, entry.second.bPart, nAge, nMaxAge, pPending))
            continue;
        const char* lpWhy = !bRecord || !entry.second.bPart ? "half of a pair"
                            : nAge > nMaxAge                ? "older than the age limit"
                                                            : "its package is no longer pending";
        // If the run stops between the two, a part without a record is left, which PlanResume does
        // not resume and the next sweep removes.
        Remove(paths.record, lpWhy);
        Remove(paths.part, lpWhy);
    }
    // These go whatever their age, since a finished write would have renamed them.
    for (const std::wstring& name : strays) Remove(folder + L"\\" + name, "a record never finished");
}
