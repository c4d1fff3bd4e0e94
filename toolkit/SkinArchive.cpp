#include "toolkit/SkinArchive.h"

#include <zip.h>

namespace {

struct ZipFileCloser {
    void operator()(zip_file_t* p) const noexcept { zip_fclose(p); }
};

}  // namespace

void CSkinArchive::ZipCloser::operator()(zip* p) const noexcept {
    // Read-only: nothing to write back, so discard instead of close.
    zip_discard(p);
}

std::unique_ptr<CSkinArchive> CSkinArchive::Open(const void* lpData, size_t nSize, const char* lpPassword) {
    if (!lpData || nSize == 0) return nullptr;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(lpData, nSize, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        // The source is the caller's until an archive takes it over.
        zip_source_free(source);
        return nullptr;
    }
    std::unique_ptr<CSkinArchive> result(new CSkinArchive(archive));
    if (lpPassword && *lpPassword) zip_set_default_password(archive, lpPassword);
    return result;
}

CSkinArchive::~CSkinArchive() = default;

bool CSkinArchive::Read(const std::string& strName, std::vector<uint8_t>& vecOut) const {
    vecOut.clear();
    if (strName.empty()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(m_pZip.get(), strName.c_str(), ZIP_FL_NOCASE, &stat) != 0) return false;
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > kMaxEntrySize) return false;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(m_pZip.get(), strName.c_str(), ZIP_FL_NOCASE));
    if (!file) return false;
    vecOut.resize(static_cast<size_t>(stat.size));
    size_t done = 0;
    while (done < vecOut.size()) {
        zip_int64_t n = zip_fread(file.get(), vecOut.data() + done, vecOut.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done != vecOut.size()) {
        vecOut.clear();
        return false;
    }
    return true;
}
