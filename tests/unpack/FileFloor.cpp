// The floor of installing a package under Wine, for scripts/bench.sh: the
// file-system calls of the updater's install order, with the file contents
// already in memory. No archive, no inflating, no CRC: what is left is the
// cost that a crash-safe staged installation must pay.
//   file_floor <manifest> <client folder> [noflush] [threads=N] [backups]
// The manifest has one line per file, "<size>\t<target>", the target
// "/"-separated below the client folder, in the package's order.
//   -> "ok=1 seconds=.. staging=.. rest=.. files=.. bytes=.."
//
// The order, as the updater's installation does it:
//   1. the staging folder, and in it folders of 64 files, "b<n>\f<i>";
//   2. each file created, written in 1 MiB pieces, its time set through the
//      handle, flushed to disk and closed, by N threads taking the files in
//      turn (the updater writes with two; threads=1 gives the plain order);
//   3. a journal written beside the staging folder, flushed, renamed in place;
//   4. the target folders created, each file renamed onto its target;
//   5. the journal deleted, the staging folders removed.
// With "backups" (an update over an installed copy), before the journal each
// existing target is opened for deletion, as the check before the first move
// does; in step 4 it is renamed into the staging folder ("b<n>\k<i>") before
// the staged file takes its place, and in step 5 the backups are deleted.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kChunkBytes = 1 << 20;
constexpr size_t kPoolBytes = 8 << 20;
constexpr size_t kFilesPerFolder = 64;

struct Entry {
    unsigned long long nSize = 0;
    std::wstring target;  // "\"-separated
};

double Now() {
    LARGE_INTEGER t, f;
    ::QueryPerformanceCounter(&t);
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

int Fail(const char* lpWhat, const std::wstring& path) {
    std::printf("ok=0 failed=%s error=%lu path=%ls\n", lpWhat, ::GetLastError(), path.c_str());
    return 1;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::wstring LongPath(const std::wstring& path) {
    wchar_t full[32768];
    const DWORD n = ::GetFullPathNameW(path.c_str(), 32768, full, nullptr);
    return n == 0 || n >= 32768 ? std::wstring() : L"\\\\?\\" + std::wstring(full, n);
}

bool ReadManifest(const char* lpPath, std::vector<Entry>& entries) {
    std::ifstream in(lpPath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t nTab = line.find('\t');
        if (nTab == std::string::npos) return false;
        Entry entry;
        entry.nSize = std::stoull(line.substr(0, nTab));
        entry.target = Wide(line.substr(nTab + 1));
        for (wchar_t& c : entry.target) {
            if (c == L'/') c = L'\\';
        }
        entries.push_back(entry);
    }
    return !entries.empty();
}

bool WriteWhole(HANDLE hFile, const unsigned char* lpPool, unsigned long long nSize, size_t nStart) {
    while (nSize > 0) {
        const DWORD dwChunk = static_cast<DWORD>(nSize < kChunkBytes ? nSize : kChunkBytes);
        DWORD dwWritten = 0;
        if (!::WriteFile(hFile, lpPool + nStart, dwChunk, &dwWritten, nullptr) || dwWritten != dwChunk) return false;
        nSize -= dwChunk;
        nStart = (nStart + dwChunk) % (kPoolBytes - kChunkBytes);
    }
    return true;
}

// Writes the files i = first, first + step, ... of entries; false on the first failure.
bool WriteStaged(const std::vector<Entry>& entries, const std::vector<std::wstring>& staged,
                 const std::vector<unsigned char>& pool, const FILETIME& ftStored, bool bFlush, size_t nFirst,
                 size_t nStep, std::wstring& failed) {
    for (size_t i = nFirst; i < entries.size(); i += nStep) {
        HANDLE hFile =
            ::CreateFileW(staged[i].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool bOk = hFile != INVALID_HANDLE_VALUE &&
                         WriteWhole(hFile, pool.data(), entries[i].nSize, (i * 4099) % kChunkBytes) &&
                         ::SetFileTime(hFile, nullptr, nullptr, &ftStored) && (!bFlush || ::FlushFileBuffers(hFile));
        if (hFile != INVALID_HANDLE_VALUE) ::CloseHandle(hFile);
        if (!bOk) {
            failed = staged[i];
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: file_floor <manifest> <client folder> [noflush] [threads=N] [backups]\n");
        return 2;
    }
    bool bFlush = true;
    size_t nThreads = 2;
    bool bBackups = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "noflush") == 0) bFlush = false;
        if (std::strcmp(argv[i], "backups") == 0) bBackups = true;
        if (std::strncmp(argv[i], "threads=", 8) == 0) nThreads = std::strtoul(argv[i] + 8, nullptr, 10);
    }
    if (nThreads == 0) nThreads = 1;
    std::vector<Entry> entries;
    if (!ReadManifest(argv[1], entries)) return Fail("manifest", Wide(argv[1]));
    std::vector<unsigned char> pool(kPoolBytes);
    unsigned int nSeed = 12345;
    for (unsigned char& c : pool) {
        nSeed = nSeed * 1103515245u + 12345u;
        c = static_cast<unsigned char>(nSeed >> 16);
    }
    FILETIME ftStored;
    ::GetSystemTimeAsFileTime(&ftStored);

    const double dStart = Now();
    const std::wstring client = LongPath(Wide(argv[2]));
    const std::wstring staging = client + L"\\~autoupdate.staging";
    ::CreateDirectoryW(client.c_str(), nullptr);
    if (!::CreateDirectoryW(staging.c_str(), nullptr)) return Fail("staging folder", staging);

    // 1 and 2: staged files.
    std::vector<std::wstring> staged;
    std::string journal = "journal\n";
    unsigned long long nBytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::wstring folder = staging + L"\\b" + std::to_wstring(i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0 && !::CreateDirectoryW(folder.c_str(), nullptr)) {
            return Fail("staging subfolder", folder);
        }
        staged.push_back(folder + L"\\f" + std::to_wstring(i));
        nBytes += entries[i].nSize;
        journal += "F\tb" + std::to_string(i / kFilesPerFolder) + "/f" + std::to_string(i) + "\t" +
                   std::to_string(entries[i].nSize) + "\t00000000\n";
    }
    std::vector<std::wstring> failed(nThreads);
    std::vector<char> ok(nThreads, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < nThreads; ++t) {
        threads.emplace_back(
            [&, t] { ok[t] = WriteStaged(entries, staged, pool, ftStored, bFlush, t, nThreads, failed[t]); });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < nThreads; ++t) {
        if (!ok[t]) return Fail("write", failed[t]);
    }
    const double dStaged = Now();

    // The check before the first move: each existing target can be deleted.
    std::vector<std::wstring> backups(entries.size());
    for (size_t i = 0; bBackups && i < entries.size(); ++i) {
        const std::wstring target = client + L"\\" + entries[i].target;
        if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        HANDLE hTarget = ::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr);
        if (hTarget == INVALID_HANDLE_VALUE) return Fail("delete access", target);
        ::CloseHandle(hTarget);
        backups[i] = staging + L"\\b" + std::to_wstring(i / kFilesPerFolder) + L"\\k" + std::to_wstring(i);
    }

    // 3: the journal.
    const std::wstring journalPath = client + L"\\~autoupdate.journal";
    const std::wstring journalTemp = journalPath + L".tmp";
    HANDLE hJournal =
        ::CreateFileW(journalTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hJournal == INVALID_HANDLE_VALUE) return Fail("journal", journalTemp);
    DWORD dwWritten = 0;
    const bool bJournal =
        ::WriteFile(hJournal, journal.data(), static_cast<DWORD>(journal.size()), &dwWritten, nullptr) &&
        ::FlushFileBuffers(hJournal);
    ::CloseHandle(hJournal);
    if (!bJournal ||
        !::MoveFileExW(journalTemp.c_str(), journalPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Fail("journal", journalPath);
    }

    // 4: into place.
    std::set<std::wstring> folders;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::wstring target = client + L"\\" + entries[i].target;
        for (size_t nSlash = target.find(L'\\', client.size() + 1); nSlash != std::wstring::npos;
             nSlash = target.find(L'\\', nSlash + 1)) {
            const std::wstring folder = target.substr(0, nSlash);
            if (folders.insert(folder).second && !::CreateDirectoryW(folder.c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return Fail("target folder", folder);
            }
        }
        if (!backups[i].empty() && !::MoveFileExW(target.c_str(), backups[i].c_str(), 0)) {
            return Fail("backup", target);
        }
        if (!::MoveFileExW(staged[i].c_str(), target.c_str(), bBackups ? 0 : MOVEFILE_REPLACE_EXISTING)) {
            return Fail("move", target);
        }
    }

    // 5: clean-up.
    if (!::DeleteFileW(journalPath.c_str())) return Fail("journal delete", journalPath);
    for (const std::wstring& backup : backups) {
        if (!backup.empty() && !::DeleteFileW(backup.c_str())) return Fail("backup delete", backup);
    }
    for (size_t i = 0; i < entries.size(); i += kFilesPerFolder) {
        const std::wstring folder = staging + L"\\b" + std::to_wstring(i / kFilesPerFolder);
        if (!::RemoveDirectoryW(folder.c_str())) return Fail("staging subfolder removal", folder);
    }
    if (!::RemoveDirectoryW(staging.c_str())) return Fail("staging removal", staging);

    const double dEnd = Now();
    std::printf("ok=1 seconds=%.3f staging=%.3f rest=%.3f files=%zu bytes=%llu\n", dEnd - dStart, dStaged - dStart,
                dEnd - dStaged, entries.size(), nBytes);
    return 0;
}
