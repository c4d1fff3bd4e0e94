// Reads a ZIP archive (stored and deflated entries) from a file or a memory buffer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "unpack/ZipArchive.h"
#include "unpack/ZipDirectory.h"

struct ZipEntryInfo {
    std::string strName;       // UTF-8, separators as stored
    uint64_t nSize = 0;        // uncompressed bytes
    bool bFolder = false;      // the name ends in a separator
    bool bHasTime = false;
    FILETIME ftModified{};     // UTC
    DWORD dwAttributes = 0;    // FILE_ATTRIBUTE_* bits to apply, 0 for none
    uint32_t nCrc = 0;         // the stored CRC-32, which every read is checked against
};

class CZipReader {
public:
    CZipReader();
    ~CZipReader();
    CZipReader(const CZipReader&) = delete;
    CZipReader& operator=(const CZipReader&) = delete;

    bool OpenFile(const std::wstring& strPath);
    // The buffer is not copied: it must outlive the reader.
    bool OpenMemory(const void* lpData, uint64_t nSize);
    bool IsOpen() const;
    // Why the last open failed (libzip's ZIP_ER_* code): ZIP_ER_NOZIP only
    // for bytes that are no archive; a file that could not be opened or
    // read, or a damaged archive, gives another code.
    int OpenError() const;

    // Entries in central-directory order; -1 when no archive is open.
    int64_t GetEntryCount() const;
    bool GetEntry(uint64_t nIndex, ZipEntryInfo& info) const;

    // Exactly nSize bytes that pass the entry's CRC check, or false.
    bool UnzipToMemory(uint64_t nIndex, void* lpBuffer, uint64_t nSize) const;
    // Hands the entry's bytes to the sink in pieces; true only when every
    // byte arrived, the sink took each piece and the CRC matched.
    using Sink = CZipArchive::Sink;
    bool ReadEntry(uint64_t nIndex, const Sink& sink);
    // Streams the entry into a new file at strPath, whose folder exists (a
    // spool file: no time, no attributes, no flush). A file that could not
    // be written whole, or whose data did not pass the CRC check, is removed.
    bool SpoolToFile(uint64_t nIndex, const std::wstring& strPath);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// CountZipDirectory over the file at strPath; false when it cannot be read.
bool CountZipDirectoryOfFile(const std::wstring& strPath, const ZipDirectoryCount& stopPast,
                             ZipDirectoryCount& count);
