#include "install/ZipReader.h"

#include <zip.h>

#include <cstring>
#include <new>

#include "install/ZipFileSource.h"
#include "toolkit/Handles.h"

namespace {

struct ZipArchiveTraits {
    static zip_t* Invalid() noexcept { return nullptr; }
    static bool IsValid(zip_t* p) noexcept { return p != nullptr; }
    // Read-only use: discarding never writes the archive back.
    static void Close(zip_t* p) noexcept { zip_discard(p); }
};
using UniqueZip = UniqueResource<zip_t*, ZipArchiveTraits>;

struct ZipFileTraits {
    static zip_file_t* Invalid() noexcept { return nullptr; }
    static bool IsValid(zip_file_t* p) noexcept { return p != nullptr; }
    static void Close(zip_file_t* p) noexcept { zip_fclose(p); }
};
using UniqueZipFile = UniqueResource<zip_file_t*, ZipFileTraits>;

// A source not yet handed to an archive; zip_open_from_source takes it over
// only when it succeeds.
struct ZipSourceTraits {
    static zip_source_t* Invalid() noexcept { return nullptr; }
    static bool IsValid(zip_source_t* p) noexcept { return p != nullptr; }
    static void Close(zip_source_t* p) noexcept { zip_source_free(p); }
};
using UniqueZipSource = UniqueResource<zip_source_t*, ZipSourceTraits>;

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

// Bytes moved per read and per WriteFile: large enough that Wine's per-call
// cost disappears, small enough that no entry is ever held whole.
constexpr size_t kChunkSize = 1 << 20;

// Windows attribute bits a ZIP entry may carry in the low byte of its
// external attributes.
constexpr DWORD kStoredAttributeMask =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

std::wstring DecodeName(UINT nCodePage, const char* lpText) {
    int nLen = static_cast<int>(std::strlen(lpText));
    if (nLen == 0) return std::wstring();
    int nWide = ::MultiByteToWideChar(nCodePage, 0, lpText, nLen, nullptr, 0);
    if (nWide <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(nWide), L'\0');
    ::MultiByteToWideChar(nCodePage, 0, lpText, nLen, &out[0], nWide);
    return out;
}

std::string EncodeUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int nLen = static_cast<int>(text.size());
    int nBytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), nLen, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0) return std::string();
    std::string out(static_cast<size_t>(nBytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), nLen, &out[0], nBytes, nullptr, nullptr);
    return out;
}

// The entry name as UTF-8. Names flagged as UTF-8, or valid UTF-8 anyway, come
// back from libzip unchanged; any other name would be read as code page 437.
// Windows' own archivers write such names in the OEM code page (437 on US
// systems, 936 on Chinese ones), so those are decoded with that page instead.
bool ReadEntryName(zip_t* lpZip, uint64_t nIndex, std::string& name) {
    const char* lpRaw = zip_get_name(lpZip, nIndex, ZIP_FL_ENC_RAW);
    const char* lpGuessed = zip_get_name(lpZip, nIndex, ZIP_FL_ENC_GUESS);
    if (lpRaw == nullptr || lpGuessed == nullptr) return false;
    if (std::strcmp(lpRaw, lpGuessed) == 0) {
        name = lpRaw;
    } else {
        name = EncodeUtf8(DecodeName(CP_OEMCP, lpRaw));
    }
    return true;
}

FILETIME TimeToFileTime(time_t t) {
    // 100-ns ticks between 1601-01-01 and 1970-01-01.
    const int64_t nTicks = static_cast<int64_t>(t) * 10000000LL + 116444736000000000LL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(nTicks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(nTicks) >> 32);
    return ft;
}

DWORD StoredAttributes(zip_t* lpZip, uint64_t nIndex) {
    zip_uint8_t nOpsys = 0;
    zip_uint32_t nAttributes = 0;
    if (zip_file_get_external_attributes(lpZip, nIndex, 0, &nOpsys, &nAttributes) != 0) return 0;
    // DOS, Windows and VFAT archivers store the DOS attribute byte there; Info-ZIP
    // on UNIX fills the same byte (read-only from the write permission).
    switch (nOpsys) {
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
    case ZIP_OPSYS_UNIX:
        return nAttributes & kStoredAttributeMask;
    default:
        return 0;
    }
}

bool IsFolder(const std::wstring& strPath) {
    DWORD dwAttributes = ::GetFileAttributesW(strPath.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ParentOf(const std::wstring& strPath) {
    size_t nSlash = strPath.find_last_of(L"\\/");
    return nSlash == std::wstring::npos ? std::wstring() : strPath.substr(0, nSlash);
}

// Where one entry is written. A new file is written in place; an existing
// one is replaced only at Commit, from a part file beside it, so damaged data
// or a full disk never leaves a cut-short file where a whole one was. Until
// Commit succeeds, the written file is deleted again.
class EntryOutput {
public:
    EntryOutput(const std::wstring& strFolder, const std::wstring& strTarget) : m_strTarget(strTarget) {
        m_hFile.Reset(::CreateFileW(strTarget.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (m_hFile) {
            m_strPath = strTarget;
            return;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) return;
        static LONG s_nCounter = 0;
        const DWORD dwProcess = ::GetCurrentProcessId();
        for (int nTry = 0; nTry < 100 && !m_hFile; ++nTry) {
            wchar_t szName[48];
            wsprintfW(szName, L"\\~aup%lx-%lx.part", dwProcess,
                      static_cast<unsigned long>(::InterlockedIncrement(&s_nCounter)));
            m_strPath = strFolder + szName;
            m_hFile.Reset(::CreateFileW(m_strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!m_hFile && ::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (!m_hFile) m_strPath.clear();
    }
    ~EntryOutput() {
        m_hFile.Reset();
        if (!m_bCommitted && !m_strPath.empty()) ::DeleteFileW(m_strPath.c_str());
    }
    EntryOutput(const EntryOutput&) = delete;
    EntryOutput& operator=(const EntryOutput&) = delete;

    HANDLE Handle() const { return m_hFile.Get(); }
    bool IsOpen() const { return m_hFile.Valid(); }

    bool Commit() {
        m_hFile.Reset();
        if (m_strPath != m_strTarget) {
            // A read-only file is not replaced, as CreateFile would refuse to
            // overwrite it. MoveFileEx refuses too on Windows, but not on
            // every file system that emulates it, so the rule is applied here.
            const DWORD dwOld = ::GetFileAttributesW(m_strTarget.c_str());
            if (dwOld != INVALID_FILE_ATTRIBUTES && (dwOld & FILE_ATTRIBUTE_READONLY)) {
                ::SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            if (!::MoveFileExW(m_strPath.c_str(), m_strTarget.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
        }
        m_bCommitted = true;
        return true;
    }

private:
    UniqueHandle m_hFile;
    std::wstring m_strTarget;
    std::wstring m_strPath;  // the target, or the part file beside it
    bool m_bCommitted = false;
};

bool WriteAll(HANDLE hFile, const char* lpData, size_t nSize) {
    while (nSize > 0) {
        DWORD dwChunk = nSize > 0x40000000 ? 0x40000000 : static_cast<DWORD>(nSize);
        DWORD dwWritten = 0;
        if (!::WriteFile(hFile, lpData, dwChunk, &dwWritten, nullptr) || dwWritten == 0) return false;
        lpData += dwWritten;
        nSize -= dwWritten;
    }
    return true;
}

}  // namespace

bool CreateFolderTree(const std::wstring& strFolder) {
    if (strFolder.empty()) return false;
    if (IsFolder(strFolder)) return true;
    std::wstring strParent = ParentOf(strFolder);
    if (!strParent.empty() && strParent.size() < strFolder.size() && !IsFolder(strParent)) {
        if (!CreateFolderTree(strParent)) return false;
    }
    if (::CreateDirectoryW(strFolder.c_str(), nullptr)) return true;
    return ::GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(strFolder);
}

struct CZipReader::Impl {
    UniqueZip zip;
    // Folders known to exist, so that a folder holding many entries costs one
    // look-up on disk.
    std::unordered_set<std::wstring> setFolders;
    std::unique_ptr<char[]> pChunk;

    bool Open(UniqueZipSource source, zip_error_t* lpError) {
        zip.Reset(zip_open_from_source(source.Get(), ZIP_RDONLY, lpError));
        if (!zip) return false;
        source.Release();  // the archive owns it now
        return true;
    }

    bool EnsureFolder(const std::wstring& strFolder) {
        if (setFolders.count(strFolder)) return true;
        if (!CreateFolderTree(strFolder)) return false;
        setFolders.insert(strFolder);
        return true;
    }
};

CZipReader::CZipReader() : m_impl(new Impl) {}
CZipReader::~CZipReader() = default;

bool CZipReader::OpenFile(const std::wstring& strPath) {
    m_impl->zip.Reset();
    ZipError error;
    UniqueZipSource source(CreateBufferedFileSource(strPath, error.Get()));
    if (!source) return false;
    return m_impl->Open(std::move(source), error.Get());
}

bool CZipReader::OpenMemory(const void* lpData, uint64_t nSize) {
    m_impl->zip.Reset();
    ZipError error;
    UniqueZipSource source(zip_source_buffer_create(lpData, nSize, 0, error.Get()));
    if (!source) return false;
    return m_impl->Open(std::move(source), error.Get());
}

bool CZipReader::IsOpen() const { return m_impl->zip.Valid(); }

int64_t CZipReader::GetEntryCount() const {
    if (!m_impl->zip) return -1;
    return zip_get_num_entries(m_impl->zip.Get(), 0);
}

bool CZipReader::GetEntry(uint64_t nIndex, ZipEntryInfo& info) const {
    zip_t* lpZip = m_impl->zip.Get();
    if (!lpZip) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(lpZip, nIndex, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    info = ZipEntryInfo();
    if (!ReadEntryName(lpZip, nIndex, info.strName)) return false;
    info.nSize = st.size;
    info.bFolder = !info.strName.empty() &&
                   (info.strName.back() == '/' || info.strName.back() == '\\');
    if ((st.valid & ZIP_STAT_MTIME) && st.mtime != static_cast<time_t>(-1)) {
        info.bHasTime = true;
        info.ftModified = TimeToFileTime(st.mtime);
    }
    info.dwAttributes = StoredAttributes(lpZip, nIndex);
    return true;
}

bool CZipReader::UnzipToMemory(uint64_t nIndex, void* lpBuffer, uint64_t nSize) const {
    if (!m_impl->zip) return false;
    UniqueZipFile file(zip_fopen_index(m_impl->zip.Get(), nIndex, 0));
    if (!file) return false;
    uint64_t nDone = 0;
    while (nDone < nSize) {
        zip_int64_t n = zip_fread(file.Get(), static_cast<char*>(lpBuffer) + nDone, nSize - nDone);
        if (n <= 0) return false;
        nDone += static_cast<uint64_t>(n);
    }
    // libzip checks the CRC when the data ends: read once more to reach that.
    char cExtra;
    return zip_fread(file.Get(), &cExtra, 1) == 0;
}

bool CZipReader::UnzipToFile(uint64_t nIndex, const std::wstring& strPath) {
    ZipEntryInfo info;
    if (!GetEntry(nIndex, info)) return false;
    if (info.bFolder) {
        std::wstring strFolder = strPath;
        while (!strFolder.empty() && (strFolder.back() == L'\\' || strFolder.back() == L'/')) {
            strFolder.pop_back();
        }
        return m_impl->EnsureFolder(strFolder);
    }

    const std::wstring strFolder = ParentOf(strPath);
    if (strFolder.empty() || !m_impl->EnsureFolder(strFolder)) return false;

    if (!m_impl->pChunk) m_impl->pChunk.reset(new (std::nothrow) char[kChunkSize]);
    if (!m_impl->pChunk) return false;

    UniqueZipFile file(zip_fopen_index(m_impl->zip.Get(), nIndex, 0));
    if (!file) return false;

    EntryOutput output(strFolder, strPath);
    if (!output.IsOpen()) return false;
    for (;;) {
        zip_int64_t n = zip_fread(file.Get(), m_impl->pChunk.get(), kChunkSize);
        if (n < 0) return false;
        if (n == 0) break;
        if (!WriteAll(output.Handle(), m_impl->pChunk.get(), static_cast<size_t>(n))) return false;
    }
    if (info.bHasTime && !::SetFileTime(output.Handle(), nullptr, nullptr, &info.ftModified)) return false;
    if (!output.Commit()) return false;
    if (info.dwAttributes != 0 && !::SetFileAttributesW(strPath.c_str(), info.dwAttributes)) return false;
    return true;
}
