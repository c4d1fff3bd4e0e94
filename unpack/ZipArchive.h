// Reads a ZIP archive (stored and deflated entries) through libzip, with no
// system calls of its own: what the archive says, and each entry's bytes as
// checked by its CRC. Files, names on disk and attributes are ZipReader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "unpack/ZipHandles.h"

// One entry as the archive describes it.
struct ZipEntryStat {
    std::string strRawName;  // the stored bytes
    bool bUtf8Name = false;  // flagged as UTF-8, or valid UTF-8 anyway
    uint64_t nSize = 0;      // uncompressed bytes, as declared
    uint32_t nCrc = 0;       // CRC-32 of the uncompressed bytes, as declared
    bool bFolder = false;    // the name ends in a separator
    bool bHasTime = false;
    int64_t nModified = 0;    // seconds since 1970-01-01 UTC
    uint8_t nHostSystem = 0;  // "version made by": the archiver's system
    uint32_t nExternalAttributes = 0;
};

class CZipArchive {
public:
    CZipArchive() = default;
    CZipArchive(const CZipArchive&) = delete;
    CZipArchive& operator=(const CZipArchive&) = delete;

    // Takes the source over (also when opening fails).
    bool Open(UniqueZipSource source);
    // The buffer is not copied: it must outlive the archive.
    bool OpenMemory(const void* lpData, uint64_t nSize);
    bool IsOpen() const { return m_zip.Valid(); }
    // Why the last open failed, as libzip's ZIP_ER_* code: ZIP_ER_NOZIP for
    // bytes that are no archive at all (no bytes either), another code for
    // an archive that is damaged or could not be read (ZIP_ER_INCONS,
    // ZIP_ER_READ, ZIP_ER_MEMORY, ...). ZIP_ER_OK while one is open.
    int OpenError() const { return m_nOpenError; }

    // Entries in central-directory order; -1 when no archive is open.
    int64_t GetEntryCount() const;
    bool Stat(uint64_t nIndex, ZipEntryStat& stat) const;

    // Hands the entry's bytes to the sink in pieces of at most nChunk bytes;
    // true only when every byte arrived, the sink took each piece, the
    // total is the declared size and the CRC matched.
    using Sink = std::function<bool(const char* lpData, size_t nSize)>;
    bool Read(uint64_t nIndex, char* lpChunk, size_t nChunk, const Sink& sink) const;

    // Exactly nSize bytes that pass the entry's CRC check, or false.
    bool ReadToMemory(uint64_t nIndex, void* lpBuffer, uint64_t nSize) const;

private:
    UniqueZip m_zip;
    int m_nOpenError = ZIP_ER_OK;
};

// The Windows attribute bits (read-only, hidden, system) that an entry
// carries, from the archiver's system and the external attributes; 0 for none.
uint32_t StoredDosAttributes(uint8_t nHostSystem, uint32_t nExternalAttributes);
