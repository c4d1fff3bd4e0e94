#include "publish/LocalFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>

#include "base/Charset.h"
#include "base/Handles.h"
#include "base/UniqueResource.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include "base/UniqueResource.h"
#endif

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& utf8) { return fs::u8path(utf8); }

FILE* OpenFile(const std::string& path, const char* lpMode) {
#ifdef _WIN32
    const std::wstring mode(lpMode, lpMode + std::char_traits<char>::length(lpMode));
    return ::_wfopen(PathOf(path).c_str(), mode.c_str());
#else
    return std::fopen(path.c_str(), lpMode);
#endif
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

#ifdef _WIN32
// What the security conversions hand back, freed with LocalFree.
struct LocalMemoryTraits {
    static HLOCAL Invalid() noexcept { return nullptr; }
    static bool IsValid(HLOCAL p) noexcept { return p != nullptr; }
    static void Close(HLOCAL p) noexcept { ::LocalFree(p); }
};
using UniqueLocalMemory = UniqueResource<HLOCAL, LocalMemoryTraits>;
#else
struct FdTraits {
    static int Invalid() noexcept { return -1; }
    static bool IsValid(int fd) noexcept { return fd >= 0; }
    static void Close(int fd) noexcept { ::close(fd); }
};
using UniqueFd = UniqueResource<int, FdTraits>;
#endif

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::unique_ptr<FILE, FileCloser> file(OpenFile(path, "rb"));
    if (!file) return false;
    bytes.clear();
    char buffer[1 << 16];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    return std::ferror(file.get()) == 0;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".tmp";
    {
        std::unique_ptr<FILE, FileCloser> file(OpenFile(temp, "wb"));
        if (!file) return false;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0) {
            file.reset();
            std::error_code ignored;
            fs::remove(PathOf(temp), ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(PathOf(temp), PathOf(path), error);
    if (error) fs::remove(PathOf(temp), error);
    return !error;
}

bool WriteOwnerOnlyFile(const std::string& path, const std::string& bytes, std::string& error) {
#ifdef _WIN32
    // A protected DACL with one entry, the current user: nothing is
    // inherited from the folder, so no group or administrator entry of the
    // parent reaches the file.
    UniqueHandle hToken;
    HANDLE hRaw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &hRaw)) {
        error = "cannot read the current user (Win32 error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    hToken.Reset(hRaw);
    DWORD dwSize = 0;
    ::GetTokenInformation(hToken.Get(), TokenUser, nullptr, 0, &dwSize);
    std::vector<unsigned char> user(dwSize);
    LPWSTR lpSid = nullptr;
    if (dwSize == 0 || !::GetTokenInformation(hToken.Get(), TokenUser, user.data(), dwSize, &dwSize) ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &lpSid)) {
        error = "cannot read the current user (Win32 error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    const UniqueLocalMemory sidText(lpSid);
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(lpSid) + L")";
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &pDescriptor, nullptr)) {
        error = "cannot build the file's ACL (Win32 error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    const UniqueLocalMemory descriptor(pDescriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, pDescriptor, FALSE};
    UniqueHandle hFile(::CreateFileW(PathOf(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD dwError = ::GetLastError();
    if (!hFile) {
        error = dwError == ERROR_FILE_EXISTS ? "the file exists already" : "Win32 error " + std::to_string(dwError);
        return false;
    }
    DWORD dwWritten = 0;
    if (!::WriteFile(hFile.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr) ||
        dwWritten != bytes.size() || !::FlushFileBuffers(hFile.Get())) {
        error = "cannot write it (Win32 error " + std::to_string(::GetLastError()) + ")";
        // A cut-short key is no key, and it would stop the next attempt,
        // which never overwrites: the file made here goes again.
        hFile.Reset();
        ::DeleteFileW(PathOf(path).c_str());
        return false;
    }
    return true;
#else
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        error = errno == EEXIST ? "the file exists already" : std::generic_category().message(errno);
        return false;
    }
    // The mode above is cut by the umask, never widened: 0600 or less.
    size_t nDone = 0;
    while (nDone < bytes.size()) {
        const ssize_t n = ::write(fd.Get(), bytes.data() + nDone, bytes.size() - nDone);
        if (n <= 0) break;
        nDone += static_cast<size_t>(n);
    }
    const bool bOk = nDone == bytes.size() && ::fsync(fd.Get()) == 0;
    if (!bOk) error = std::generic_category().message(errno);
    fd.Reset();
    // A cut-short key is no key, and it would stop the next attempt, which
    // never overwrites: the file made here goes again.
    if (!bOk) ::unlink(path.c_str());
    return bOk;
#endif
}

bool IsFolder(const std::string& path) {
    std::error_code error;
    return fs::is_directory(PathOf(path), error);
}

bool MakeFolders(const std::string& path) {
    std::error_code error;
    fs::create_directories(PathOf(path), error);
    return IsFolder(path);
}

bool ListFilesBelow(const std::string& folder, std::vector<std::string>& names, std::string& error) {
    names.clear();
    std::error_code code;
    const fs::path root = PathOf(folder);
    fs::recursive_directory_iterator it(root, code), end;
    for (; !code && it != end; it.increment(code)) {
        const fs::directory_entry& entry = *it;
        std::error_code statError;
        if (!entry.is_regular_file(statError)) continue;
        std::string relative = entry.path().lexically_relative(root).generic_u8string();
        names.push_back(std::move(relative));
    }
    if (code) {
        error = folder + ": " + code.message();
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

std::string JoinPath(const std::string& folder, const std::string& relative) {
    return (PathOf(folder) / PathOf(relative)).u8string();
}

std::string FileNameOf(const std::string& path) { return PathOf(path).filename().u8string(); }
