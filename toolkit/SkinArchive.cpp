#include "toolkit/SkinArchive.h"

#include <zip.h>

namespace {

struct ZipFileCloser {
    void operator()(zip_file_t* p) const noexcept { zip_fclose(p); }
};

// A source not yet taken over by an archive.
struct ZipSourceFreer {
    void operator()(zip_source_t* p) const noexcept { zip_source_free(p); }
};

class ZipError {
public:
    ZipError() noexcept { zip_error_init(&m_error); }
    ~ZipError() { zip_error_fini(&m_error); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
    zip_error_t* Get() noexcept { return &m_error; }

private:
    zip_error_t m_error;
};

}  // namespace

void CSkinArchive::ZipCloser::operator()(zip* p) const noexcept {
    // Read-only: nothing to write back, so discard instead of close.
    zip_discard(p);
}

std::unique_ptr<CSkinArchive> CSkinArchive::Open(const void* lpData, size_t nSize, const char* lpPassword) {
    if (!lpData || nSize == 0) return nullptr;
    ZipError error;
    std::unique_ptr<zip_source_t, ZipSourceFreer> source(zip_source_buffer_create(lpData, nSize, 0, error.Get()));
    if (!source) return nullptr;
    zip_t* archive = zip_open_from_source(source.get(), ZIP_RDONLY, error.Get());
    if (!archive) return nullptr;
    // The archive owns the source from here on.
    source.release();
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
