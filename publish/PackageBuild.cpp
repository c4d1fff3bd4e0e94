#include "publish/PackageBuild.h"

#include <zip.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "unpack/EntryPlan.h"
#include "unpack/ZipHandles.h"

namespace {

// Deflate at its strongest: the package is made once and fetched many times.
constexpr zip_uint32_t kCompressionLevel = 9;

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t nDays, int& year, int& month, int& day) {
    nDays += 719468;
    const int64_t era = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
    const int64_t doe = nDays - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::string LibzipError(zip_error_t* lpError) { return zip_error_strerror(lpError); }

std::string LibzipError(zip_t* lpZip) { return zip_strerror(lpZip); }

}  // namespace

std::vector<PackFile> ChangedFiles(const std::vector<PackFile>& newFiles, const std::vector<PackFile>& oldFiles,
                                   const NameFold& fold) {
    std::unordered_map<std::string, const PackFile*> old;
    for (const PackFile& file : oldFiles) old[FoldedTargetName(file.name, fold)] = &file;
    std::vector<PackFile> changed;
    for (const PackFile& file : newFiles) {
        const auto found = old.find(FoldedTargetName(file.name, fold));
        if (found != old.end() && found->second->bytes == file.bytes) continue;
        changed.push_back(file);
    }
    return changed;
}

std::vector<std::string> FilesLeftBehind(const std::vector<PackFile>& newFiles, const std::vector<PackFile>& oldFiles,
                                         const NameFold& fold) {
    std::unordered_set<std::string> kept;
    for (const PackFile& file : newFiles) kept.insert(FoldedTargetName(file.name, fold));
    std::vector<std::string> left;
    for (const PackFile& file : oldFiles) {
        if (!kept.count(FoldedTargetName(file.name, fold))) left.push_back(file.name);
    }
    return left;
}

DosStamp DosStampOf(int64_t nSeconds) {
    // DOS stamps run from 1980-01-01 to 2107-12-31 and count seconds in twos.
    constexpr int64_t kFirst = 315532800;   // 1980-01-01 00:00:00
    constexpr int64_t kLast = 4354819198;   // 2107-12-31 23:59:58
    nSeconds = std::clamp(nSeconds, kFirst, kLast);
    const int64_t nDays = nSeconds / kSecondsPerDay;
    const int64_t nOfDay = nSeconds % kSecondsPerDay;
    int year = 0, month = 0, day = 0;
    CivilFromDays(nDays, year, month, day);
    DosStamp stamp;
    stamp.nDate = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    stamp.nTime = static_cast<uint16_t>(((nOfDay / 3600) << 11) | (((nOfDay / 60) % 60) << 5) | ((nOfDay % 60) / 2));
    return stamp;
}

std::string BuildArchive(std::vector<PackFile> files, const DosStamp& stamp, std::string& error) {
    std::sort(files.begin(), files.end(), [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
    ZipError zipError;
    // The archive is written into a buffer source, kept past the archive's
    // close so that its bytes can be read out: the archive takes one
    // reference, target holds the other.
    UniqueZipSource target(zip_source_buffer_create(nullptr, 0, 0, zipError.Get()));
    if (!target) {
        error = LibzipError(zipError.Get());
        return std::string();
    }
    zip_source_t* const lpTarget = target.Get();
    zip_source_keep(lpTarget);
    UniqueZip zip(zip_open_from_source(lpTarget, ZIP_TRUNCATE, zipError.Get()));
    if (!zip) {
        zip_source_free(lpTarget);  // the reference the archive did not take
        error = LibzipError(zipError.Get());
        return std::string();
    }
    zip_t* const lpZip = zip.Get();
    for (const PackFile& file : files) {
        UniqueZipSource data(zip_source_buffer(lpZip, file.bytes.data(), file.bytes.size(), 0));
        const zip_int64_t nIndex = data ? zip_file_add(lpZip, file.name.c_str(), data.Get(), ZIP_FL_ENC_UTF_8) : -1;
        if (nIndex < 0) {
            error = file.name + ": " + LibzipError(lpZip);
            return std::string();
        }
        data.Release();  // the archive's now
        const zip_uint64_t n = static_cast<zip_uint64_t>(nIndex);
        if (zip_set_file_compression(lpZip, n, ZIP_CM_DEFLATE, kCompressionLevel) != 0 ||
            zip_file_set_dostime(lpZip, n, stamp.nTime, stamp.nDate, 0) != 0 ||
            zip_file_set_external_attributes(lpZip, n, 0, ZIP_OPSYS_DOS, 0) != 0) {
            error = file.name + ": " + LibzipError(lpZip);
            return std::string();
        }
    }
    if (zip_close(lpZip) != 0) {
        error = LibzipError(lpZip);
        return std::string();
    }
    zip.Release();  // closed: written and freed
    std::string bytes;
    if (zip_source_open(lpTarget) != 0) {
        error = LibzipError(zip_source_error(lpTarget));
        return std::string();
    }
    char buffer[1 << 16];
    for (;;) {
        const zip_int64_t n = zip_source_read(lpTarget, buffer, sizeof buffer);
        if (n < 0) {
            error = LibzipError(zip_source_error(lpTarget));
            zip_source_close(lpTarget);
            return std::string();
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    zip_source_close(lpTarget);
    return bytes;
}
