#include "unpack/ZipArchive.h"

#include <cstring>

namespace {

// The attribute bits of a DOS directory entry that a package may set.
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosHidden = 0x02;
constexpr uint32_t kDosSystem = 0x04;
constexpr uint32_t kStoredAttributeMask = kDosReadOnly | kDosHidden | kDosSystem;

}  // namespace

bool CZipArchive::Open(UniqueZipSource source) {
    m_zip.Reset();
    m_nOpenError = ZIP_ER_INVAL;
    if (!source) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(source.Get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        m_nOpenError = ZIP_ER_READ;
        return false;
    }
    // libzip takes no bytes at all for an archive without entries (that is how
    // it starts a new one). A package of no bytes is no archive: opening it
    // would install nothing and still count as installed.
    if (st.size == 0) {
        m_nOpenError = ZIP_ER_NOZIP;
        return false;
    }
    ZipError error;
    m_zip = OpenZipFromSource(std::move(source), error.Get());
    m_nOpenError = m_zip.Valid() ? ZIP_ER_OK : zip_error_code_zip(error.Get());
    return m_zip.Valid();
}

bool CZipArchive::OpenMemory(const void* lpData, uint64_t nSize) {
    m_zip.Reset();
    ZipError error;
    UniqueZipSource source(zip_source_buffer_create(lpData, nSize, 0, error.Get()));
    if (!source) {
        m_nOpenError = zip_error_code_zip(error.Get());
        return false;
    }
    return Open(std::move(source));
}

int64_t CZipArchive::GetEntryCount() const {
    if (!m_zip) return -1;
    return zip_get_num_entries(m_zip.Get(), 0);
}

bool CZipArchive::Stat(uint64_t nIndex, ZipEntryStat& stat) const {
    zip_t* lpZip = m_zip.Get();
    if (!lpZip) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(lpZip, nIndex, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    // libzip hands back names flagged as UTF-8, or valid UTF-8 anyway,
    // unchanged when asked to guess; any other name it would translate from
    // code page 437, which is not what Windows archivers mean.
    const char* lpRaw = zip_get_name(lpZip, nIndex, ZIP_FL_ENC_RAW);
    const char* lpGuessed = zip_get_name(lpZip, nIndex, ZIP_FL_ENC_GUESS);
    if (lpRaw == nullptr || lpGuessed == nullptr) return false;

    stat = ZipEntryStat();
    stat.strRawName = lpRaw;
    stat.bUtf8Name = std::strcmp(lpRaw, lpGuessed) == 0;
    stat.nSize = st.size;
    if (st.valid & ZIP_STAT_CRC) stat.nCrc = st.crc;
    stat.bFolder = !stat.strRawName.empty() && (stat.strRawName.back() == '/' || stat.strRawName.back() == '\\');
    if ((st.valid & ZIP_STAT_MTIME) && st.mtime != static_cast<time_t>(-1)) {
        stat.bHasTime = true;
        stat.nModified = static_cast<int64_t>(st.mtime);
    }
    zip_uint8_t nOpsys = 0;
    zip_uint32_t nAttributes = 0;
    if (zip_file_get_external_attributes(lpZip, nIndex, 0, &nOpsys, &nAttributes) == 0) {
        stat.nHostSystem = nOpsys;
        stat.nExternalAttributes = nAttributes;
    }
    return true;
}

bool CZipArchive::Read(uint64_t nIndex, char* lpChunk, size_t nChunk, const Sink& sink) const {
    if (!m_zip || lpChunk == nullptr || nChunk == 0) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip.Get(), nIndex, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    UniqueZipFile file(zip_fopen_index(m_zip.Get(), nIndex, 0));
    if (!file) return false;
    uint64_t nTotal = 0;
    for (;;) {
        // libzip checks the CRC when the data ends: a read of 0 after the
        // last byte means it matched, a failed read that it did not.
        const zip_int64_t n = zip_fread(file.Get(), lpChunk, nChunk);
        if (n < 0) return false;
        if (n == 0) break;
        nTotal += static_cast<uint64_t>(n);
        if (nTotal > st.size) return false;
        if (!sink(lpChunk, static_cast<size_t>(n))) return false;
    }
    return nTotal == st.size;
}

bool CZipArchive::ReadToMemory(uint64_t nIndex, void* lpBuffer, uint64_t nSize) const {
    if (!m_zip) return false;
    UniqueZipFile file(zip_fopen_index(m_zip.Get(), nIndex, 0));
    if (!file) return false;
    uint64_t nDone = 0;
    while (nDone < nSize) {
        const zip_int64_t n = zip_fread(file.Get(), static_cast<char*>(lpBuffer) + nDone, nSize - nDone);
        if (n <= 0) return false;
        nDone += static_cast<uint64_t>(n);
    }
    // Read once more to reach the end, where libzip checks the CRC.
    char cExtra;
    return zip_fread(file.Get(), &cExtra, 1) == 0;
}

uint32_t StoredDosAttributes(uint8_t nHostSystem, uint32_t nExternalAttributes) {
    // DOS, Windows and VFAT archivers store the DOS attribute byte there;
    // Info-ZIP on UNIX fills the same byte (read-only from the write
    // permission).
    switch (nHostSystem) {
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
    case ZIP_OPSYS_UNIX:
        return nExternalAttributes & kStoredAttributeMask;
    default:
        return 0;
    }
}
