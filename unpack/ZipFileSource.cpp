/*
 * Lets libzip read an archive from a Win32 file through a block buffer, so that runs of small
 * reads cost few system calls. CreateBufferedFileSource opens the file, notes its size and gives a
 * BufferedFile to libzip as the state of a source. libzip then drives it through
 * BufferedFileCallback, whose open, seek, read and tell commands share the position nPos. A failed
 * command leaves its reason in the state's error, which libzip fetches with ZIP_SOURCE_ERROR.
 */
#include "unpack/ZipFileSource.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "base/Handles.h"

namespace {

constexpr size_t kBlockSize = 1 << 20;

struct BufferedFile {
    UniqueHandle hFile;
    uint64_t nSize = 0;
    uint64_t nPos = 0;
    std::unique_ptr<char[]> pBlock;
    // The block holds the file's bytes from nBlockStart up to nBlockStart + nBlockLen. A length of
    // 0 matches no position, so nothing is served before the first fill.
    uint64_t nBlockStart = 0;
    size_t nBlockLen = 0;
    zip_error_t error;

    BufferedFile() { zip_error_init(&error); }
    ~BufferedFile() { zip_error_fini(&error); }

    // Reads at an absolute offset without moving any file pointer.
    bool ReadAt(uint64_t nOffset, char* lpData, DWORD dwLen, DWORD& dwRead) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(nOffset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(nOffset >> 32);
        dwRead = 0;
        if (::ReadFile(hFile.Get(), lpData, dwLen, &dwRead, &at)) return true;
        // With an OVERLAPPED, a read starting at the end of the file fails with this code. It
        // counts as success with dwRead 0, which Read takes as the end.
        if (::GetLastError() == ERROR_HANDLE_EOF) return true;
        zip_error_set(&error, ZIP_ER_READ, static_cast<int>(::GetLastError()));
        return false;
    }

    // Asked for 2.5 MiB at offset 0 of a 10 MiB file, with the block empty, it reads 1 MiB twice
    // straight into lpData, then fills the block from offset 2 MiB and copies half of it. The next
    // small read comes from the other half.
    zip_int64_t Read(char* lpData, uint64_t nLen) {
        uint64_t nDone = 0;
        while (nDone < nLen && nPos < nSize) {
            if (nPos >= nBlockStart && nPos < nBlockStart + nBlockLen) {
                const uint64_t nIn = nBlockStart + nBlockLen - nPos;
                const size_t n = static_cast<size_t>(nIn < nLen - nDone ? nIn : nLen - nDone);
                std::memcpy(lpData + nDone, pBlock.get() + (nPos - nBlockStart), n);
                nDone += n;
                nPos += n;
                continue;
            }
            DWORD dwRead = 0;
            if (nLen - nDone >= kBlockSize) {
                // Large reads go straight to the caller.
                if (!ReadAt(nPos, lpData + nDone, static_cast<DWORD>(kBlockSize), dwRead)) return -1;
                if (dwRead == 0) break;
                nDone += dwRead;
                nPos += dwRead;
                continue;
            }
            if (!ReadAt(nPos, pBlock.get(), static_cast<DWORD>(kBlockSize), dwRead)) return -1;
            nBlockStart = nPos;
            nBlockLen = dwRead;
            // Nothing came although nPos is below nSize: without this break the loop would not
            // end.
            if (dwRead == 0) break;
        }
        return static_cast<zip_int64_t>(nDone);
    }
};

zip_int64_t BufferedFileCallback(void* lpState, void* lpData, zip_uint64_t nLen, zip_source_cmd_t cmd) {
    BufferedFile* pFile = static_cast<BufferedFile*>(lpState);
    switch (cmd) {
    // The file is already open, so this only rewinds. The block stays usable, being matched by
    // file offset.
    case ZIP_SOURCE_OPEN:
        pFile->nPos = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return pFile->Read(static_cast<char*>(lpData), nLen);
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (nLen < sizeof(zip_stat_t)) {
            zip_error_set(&pFile->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        zip_stat_t* pStat = static_cast<zip_stat_t*>(lpData);
        zip_stat_init(pStat);
        pStat->size = pFile->nSize;
        pStat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&pFile->error, lpData, nLen);
    case ZIP_SOURCE_FREE:
        delete pFile;
        return 0;
    case ZIP_SOURCE_SEEK: {
        // Refuses a target outside 0 to nSize, so nPos never passes the end.
        zip_int64_t nNew = zip_source_seek_compute_offset(pFile->nPos, pFile->nSize, lpData, nLen, &pFile->error);
        if (nNew < 0) return -1;
        pFile->nPos = static_cast<uint64_t>(nNew);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(pFile->nPos);
    case ZIP_SOURCE_SUPPORTS:
        // The -1 ends the variable argument list. Seek and tell must be in it: libzip opens
        // archives only from seekable sources.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                              static_cast<zip_source_cmd_t>(-1));
    default:
        zip_error_set(&pFile->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

}  // namespace

zip_source_t* CreateBufferedFileSource(const std::wstring& strPath, zip_error_t* lpError) {
    std::unique_ptr<BufferedFile> pFile(new (std::nothrow) BufferedFile);
    if (pFile) pFile->pBlock.reset(new (std::nothrow) char[kBlockSize]);
    if (!pFile || !pFile->pBlock) {
        zip_error_set(lpError, ZIP_ER_MEMORY, 0);
        return nullptr;
    }
    // Sharing for reading only keeps writers out while the handle is open, so nSize and the block
    // stay true.
    pFile->hFile.Reset(::CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size{};
    if (!pFile->hFile || !::GetFileSizeEx(pFile->hFile.Get(), &size)) {
        zip_error_set(lpError, ZIP_ER_OPEN, static_cast<int>(::GetLastError()));
        return nullptr;
    }
    pFile->nSize = static_cast<uint64_t>(size.QuadPart);
    zip_source_t* lpSource = zip_source_function_create(BufferedFileCallback, pFile.get(), lpError);
    // From here on the source owns the state and frees it with ZIP_SOURCE_FREE.
    if (lpSource) pFile.release();
    return lpSource;
}
