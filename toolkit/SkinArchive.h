// The skin archive: a ZIP file held in memory, opened once, read by entry name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zip.h>

#include "base/UniqueResource.h"

class CSkinArchive {
public:
    // Opens the archive over the caller's memory, which must outlive it.
    // The password is used for encrypted entries; null or empty for none.
    static std::unique_ptr<CSkinArchive> Open(const void* lpData, size_t nSize, const char* lpPassword);
    ~CSkinArchive();
    CSkinArchive(const CSkinArchive&) = delete;
    CSkinArchive& operator=(const CSkinArchive&) = delete;

    // Reads a whole entry (name without case distinction); false if it is
    // missing, unreadable or larger than the limit below. Safe from any thread.
    bool Read(const std::string& strName, std::vector<uint8_t>& vecOut) const;

    // Pictures and layouts are small; anything bigger is not a skin file.
    static constexpr uint64_t kMaxEntrySize = 64u << 20;

private:
    // The toolkit reads its archive by itself, below the updater's package
    // reader: its own owner of the archive (read-only: discarding never
    // writes it back).
    using UniqueZip = UniquePointer<zip_t, zip_discard>;

    explicit CSkinArchive(UniqueZip zip) : m_zip(std::move(zip)) {}

    UniqueZip m_zip;
    // libzip archives may not be read from two threads at once; the splash
    // window's thread and the flow thread both load pictures.
    mutable std::mutex m_mutex;
};
