// Owners for libzip's archives, open entries, sources and error records.
#pragma once

#include <zip.h>

#include "base/UniqueResource.h"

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

// Opens an archive over the source; the archive owns the source from then
// on, and a failure frees it.
inline UniqueZip OpenZipFromSource(UniqueZipSource source, zip_error_t* lpError) {
    UniqueZip zip(zip_open_from_source(source.Get(), ZIP_RDONLY, lpError));
    if (zip) source.Release();
    return zip;
}
