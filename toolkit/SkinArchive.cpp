/*
 * Serves skin files from a ZIP archive in the caller's memory through libzip, with Open checking
 * the archive once and Read unpacking one entry at a time under the mutex.
 */
#include "toolkit/SkinArchive.h"

std::unique_ptr<CSkinArchive> CSkinArchive::Open(const void* lpData, size_t nSize, const char* lpPassword) {
    if (!lpData || nSize == 0) return nullptr;
    ZipError error;
    // The 0 tells libzip not to free the buffer, which stays the caller's.
    UniqueZipSource source(zip_source_buffer_create(lpData, nSize, 0, error.Get()));
    if (!source) return nullptr;
    UniqueZip archive = OpenZipFromSource(std::move(source), error.Get());
    if (!archive) return nullptr;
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
