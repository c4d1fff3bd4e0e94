/*
 * Puts a reader over a ZIP archive held in a file or in memory and turns its entries into names,
 * times and bytes for Windows callers. An open comes first; its outcome stays in the reader, where
 * a file source that could not be made is kept apart from the archive's own error. Entry bytes go
 * into the caller's buffer or, piece by piece through one reused chunk, to a sink; spooling to
 * disk is such a sink around an output file that deletes itself unless committed. The directory
 * count works on its own file handle and needs no reader.
 */
#include "unpack/ZipReader.h"

#include <cstring>
#include <new>

#include "base/Charset.h"
#include "base/FileOps.h"
#include "base/Handles.h"
#include "unpack/ZipHandles.h"
#include "unpack/ZipArchive.h"
#include "unpack/ZipFileSource.h"

namespace {

// Bytes moved per read: large enough that Wine's per-call cost disappears,
// small enough that no entry is ever held whole.
constexpr size_t kChunkSize = 1 << 20;

// Takes seconds since 1970: t = 0 gives 116444736000000000 ticks and t = 1 gives 10000000 more.
// The count is then split into the two 32-bit halves of a FILETIME.
FILETIME TimeToFileTime(int64_t t) {
    // 100-ns ticks between 1601-01-01 and 1970-01-01.
    const int64_t nTicks = t * 10000000LL + 116444736000000000LL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(nTicks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(nTicks) >> 32);
    return ft;
}

// The file one entry is written to. Until Commit, the file is deleted again
// when the object goes, so a failed entry leaves nothing behind.
class EntryOutput {
public:
    explicit EntryOutput(const std::wstring& strPath) : m_strPath(strPath) {
        // CREATE_ALWAYS empties a file that already has this name, and share mode 0 keeps others
        // from opening it while it is being written.
        m_hFile.Reset(::CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
        m_bOpened = m_hFile.Valid();
    }
    ~EntryOutput() {
        // The handle has to close before the delete: it was opened without delete sharing, so
        // DeleteFileW would fail while it is open.
        m_hFile.Reset();
        if (m_bOpened && !m_bCommitted) ::DeleteFileW(m_strPath.c_str());
    }
    EntryOutput(const EntryOutput&) = delete;
    EntryOutput& operator=(const EntryOutput&) = delete;

    HANDLE Handle() const { return m_hFile.Get(); }
    bool IsOpen() const { return m_hFile.Valid(); }

    // Closes the file, which stays.
    void Commit() {
        m_hFile.Reset();
        m_bCommitted = true;
    }

private:
    UniqueHandle m_hFile;
    std::wstring m_strPath;
    // Remembered apart from the handle, which the destructor has already closed when it decides.
    // If creation failed, whatever stands at the path is not this object's to delete.
    bool m_bOpened = false;
    bool m_bCommitted = false;
};

}  // namespace

struct CZipReader::Impl {
    CZipArchive archive;
    std::unique_ptr<char[]> pChunk;
    int nSourceError = ZIP_ER_OK;  // the file could not be opened: the archive never saw it
};

CZipReader::CZipReader() : m_impl(new Impl) {}
CZipReader::~CZipReader() = default;

bool CZipReader::OpenFile(const std::wstring& strPath) {
    ZipError error;
    UniqueZipSource source(CreateBufferedFileSource(strPath, error.Get()));
    // A source that opens also clears the code of an earlier failure, so OpenError then answers
    // with the archive's own result.
    m_impl->nSourceError = source ? ZIP_ER_OK : zip_error_code_zip(error.Get());
    if (!source) return false;
    return m_impl->archive.Open(std::move(source));
}

bool CZipReader::OpenMemory(const void* lpData, uint64_t nSize) {
    // No file source takes part here; a code left from an earlier OpenFile would otherwise hide
    // the archive's error.
    m_impl->nSourceError = ZIP_ER_OK;
    return m_impl->archive.OpenMemory(lpData, nSize);
}

bool CZipReader::IsOpen() const { return m_impl->archive.IsOpen(); }

int CZipReader::OpenError() const {
    return m_impl->nSourceError != ZIP_ER_OK ? m_impl->nSourceError : m_impl->archive.OpenError();
}

int64_t CZipReader::GetEntryCount() const { return m_impl->archive.GetEntryCount(); }

bool CZipReader::GetEntry(uint64_t nIndex, ZipEntryInfo& info) const {
    ZipEntryStat stat;
    if (!m_impl->archive.Stat(nIndex, stat)) return false;
    // Starting from a fresh record keeps a reused info from carrying over the last entry's time
    // when this one has none.
    info = ZipEntryInfo();
    // Windows' own archivers write names that are not UTF-8 in the OEM code
    // page (437 on US systems, 936 on Chinese ones).
    info.strName = stat.bUtf8Name ? stat.strRawName : WideToUtf8(CodePageToWide(CP_OEMCP, stat.strRawName));
    info.nSize = stat.nSize;
    info.bFolder = stat.bFolder;
    info.bHasTime = stat.bHasTime;
    if (stat.bHasTime) info.ftModified = TimeToFileTime(stat.nModified);
    info.dwAttributes = StoredDosAttributes(stat.nHostSystem, stat.nExternalAttributes);
    info.nCrc = stat.nCrc;
    return true;
}

bool CZipReader::UnzipToMemory(uint64_t nIndex, void* lpBuffer, uint64_t nSize) const {
    return m_impl->archive.ReadToMemory(nIndex, lpBuffer, nSize);
}

bool CZipReader::ReadEntry(uint64_t nIndex, const Sink& sink) {
    // Allocated at the first read and kept for later ones; running out of memory becomes false,
    // not an exception. A sink must not start another ReadEntry on the same reader, as both would
    // use this buffer.
    if (!m_impl->pChunk) m_impl->pChunk.reset(new (std::nothrow) char[kChunkSize]);
    if (!m_impl->pChunk) return false;
    return m_impl->archive.Read(nIndex, m_impl->pChunk.get(), kChunkSize, sink);
}

bool CZipReader::SpoolToFile(uint64_t nIndex, const std::wstring& strPath) {
    EntryOutput output(strPath);
    if (!output.IsOpen()) return false;
    const HANDLE hFile = output.Handle();
    // A failed write returns false to the archive's read, which makes the whole ReadEntry fail.
    const bool bRead = ReadEntry(nIndex, [hFile](const char* lpData, size_t nSize) {
        return WriteAllBytes(hFile, lpData, nSize);
    });
    if (!bRead) return false;
    output.Commit();
    return true;
}

bool CountZipDirectoryOfFile(const std::wstring& strPath, const ZipDirectoryCount& stopPast,
                             ZipDirectoryCount& count) {
    // Without write sharing, no one can open the file for writing meanwhile, so the size taken
    // below stays true for the reads.
    UniqueHandle hFile(::CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!hFile || !::GetFileSizeEx(hFile.Get(), &size)) return false;
    const HANDLE h = hFile.Get();
    const ZipByteReader read = [h](uint64_t nOffset, void* lpData, size_t nSize) {
        char* p = static_cast<char*>(lpData);
        while (nSize > 0) {
            // Each read names its own position, so no seek is needed: offset 0x100000005 becomes
            // Offset 5 and OffsetHigh 1.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(nOffset & 0xFFFFFFFF);
            at.OffsetHigh = static_cast<DWORD>(nOffset >> 32);
            const DWORD dwWant = nSize > kChunkSize ? static_cast<DWORD>(kChunkSize) : static_cast<DWORD>(nSize);
            DWORD dwRead = 0;
            // Zero bytes means the end of the file came before the request was filled; without
            // this test the loop would not end.
            if (!::ReadFile(h, p, dwWant, &dwRead, &at) || dwRead == 0) return false;
            p += dwRead;
            nOffset += dwRead;
            nSize -= dwRead;
        }
        return true;
    };
    return CountZipDirectory(static_cast<uint64_t>(size.QuadPart), read, stopPast, count);
}
