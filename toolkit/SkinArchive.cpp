#include "toolkit/SkinArchive.h"

namespace {

// A source not yet handed to an archive: zip_open_from_source takes it over
// only when it succeeds.
using UniqueZipSource = UniquePointer<zip_source_t, zip_source_free>;
using UniqueZipFile = UniquePointer<zip_file_t, zip_fclose>;
using ErrorRecord = UniquePointer<zip_error_t, zip_error_fini>;

}  // namespace

std::unique_ptr<CSkinArchive> CSkinArchive::Open(const void* lpData, size_t nSize, const char* lpPassword) {
    if (!lpData || nSize == 0) return nullptr;
    zip_error_t error;
    zip_error_init(&error);
    const ErrorRecord errorRecord(&error);
    UniqueZipSource source(zip_source_buffer_create(lpData, nSize, 0, &error));
    if (!source) return nullptr;
    UniqueZip archive(zip_open_from_source(source.Get(), ZIP_RDONLY, &error));
    if (!archive) return nullptr;
    source.Release();  // the archive owns it now
    if (lpPassword && *lpPassword) zip_set_default_password(archive.Get(), lpPassword);
    return std::unique_ptr<CSkinArchive>(new CSkinArchive(std::move(archive)));
}

CSkinArchive::~CSkinArchive() = default;

bool CSkinArchive::Read(const std::string& strName, std::vector<uint8_t>& vecOut) const {
    vecOut.clear();
    if (strName.empty()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(m_zip.Get(), strName.c_str(), ZIP_FL_NOCASE, &stat) != 0) return false;
    // The size counts only if libzip marked it valid, and the limit is checked before memory is
    // reserved for it.
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > kMaxEntrySize) return false;
    UniqueZipFile file(zip_fopen(m_zip.Get(), strName.c_str(), ZIP_FL_NOCASE));
    if (!file) return false;
    vecOut.resize(static_cast<size_t>(stat.size));
    size_t done = 0;
    while (done < vecOut.size()) {
        zip_int64_t n = zip_fread(file.Get(), vecOut.data() + done, vecOut.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // A partly unpacked entry is discarded rather than returned.
    if (done != vecOut.size()) {
        vecOut.clear();
        return false;
    }
    return true;
}
