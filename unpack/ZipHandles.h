// Owners for libzip's archives, open entries, sources and error records.
#pragma once

#include <zip.h>

#include "base/UniqueResource.h"

// Read-only use: discarding never writes the archive back.
using UniqueZip = UniquePointer<zip_t, zip_discard>;
using UniqueZipFile = UniquePointer<zip_file_t, zip_fclose>;
// A source not yet handed to an archive; zip_open_from_source takes it over
// only when it succeeds.
using UniqueZipSource = UniquePointer<zip_source_t, zip_source_free>;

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
