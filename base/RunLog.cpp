#include "base/RunLog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/Charset.h"
#include "base/Handles.h"

namespace runlog {
namespace {

struct LogState {
    std::mutex mutex;  // the handle may be swapped by a rotation
    UniqueHandle file;
    std::wstring folder;
    bool bMayRotate = false;
};

LogState& State() {
    static LogState* s_state = new LogState;  // lives until the process ends, used from every thread
    return *s_state;
}

// Appending through FILE_APPEND_DATA makes each WriteFile land whole at the
// end, even with another instance writing to the same file. Every sharing
// mode is granted so that a second instance can append and the lock holder
// can rename the file while others hold it open.
UniqueHandle OpenForAppend(const std::wstring& path) {
    return UniqueHandle(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool EnsureFolder(const std::wstring& folder) {
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return true;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RotateIfLarge(LogState& state) {
    if (!state.bMayRotate || !state.file) return;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(state.file.Get(), &size) || static_cast<unsigned long long>(size.QuadPart) < kMaxBytes) {
        return;
    }
    const std::wstring current = state.folder + L"\\" + kFileName;
    const std::wstring old = state.folder + L"\\" + kOldFileName;
    state.file.Reset();
    ::MoveFileExW(current.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING);
    state.file = OpenForAppend(current);
}

std::string FormatLine(const std::string& event) {
    SYSTEMTIME now = {};
    ::GetLocalTime(&now);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                  static_cast<unsigned long>(::GetCurrentThreadId()));
    std::string line = prefix;
    // One event, one line: line breaks inside an event would forge others.
    for (char c : event) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += "\r\n";
    return line;
}

}  // namespace

void Open(const std::wstring& folder) {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.file.Reset();
    state.folder = folder;
    if (folder.empty() || !EnsureFolder(folder)) return;
    state.file = OpenForAppend(folder + L"\\" + kFileName);
}

void AllowRotation() {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.bMayRotate = true;
    RotateIfLarge(state);
}

void Write(const std::string& eventUtf8) {
    try {
        const std::string line = FormatLine(eventUtf8);
        ::OutputDebugStringW(Utf8ToWide(line).c_str());
        LogState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.file) return;
        DWORD written = 0;
        ::WriteFile(state.file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        RotateIfLarge(state);
    } catch (...) {
        // Out of memory or a broken lock: the event is lost, the run goes on.
    }
}

void Printf(const char* lpFormat, ...) {
    char small[512];
    va_list args;
    va_start(args, lpFormat);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, lpFormat, args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(copy);
        Write(std::string(small, static_cast<size_t>(n)));
        return;
    }
    try {
        std::vector<char> large(static_cast<size_t>(n) + 1);
        std::vsnprintf(large.data(), large.size(), lpFormat, copy);
        va_end(copy);
        Write(std::string(large.data(), static_cast<size_t>(n)));
    } catch (...) {
        va_end(copy);
    }
}

void Close() {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.file.Reset();
}

std::string UrlWithoutQuery(const std::string& url) {
    const size_t cut = url.find_first_of("?#");
    return cut == std::string::npos ? url : url.substr(0, cut);
}

}  // namespace runlog
