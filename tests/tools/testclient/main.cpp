// Test stand-in for the client executable (copied as Corvalindeth.exe).
//
// On every start it appends the exact command line it was given
// (GetCommandLineW, as UTF-8, then "\n") to "launches.log" in the folder of
// its own executable. Then, while a file "stay-running" exists in that
// folder, it keeps running: it looks every 100 ms and gives up after 5
// minutes. Its version resource comes from the build (see CMakeLists.txt).
#include <windows.h>

#include <string>

namespace {

std::wstring OwnFolder() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::string ToUtf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}

void AppendLine(const std::wstring& file, const std::string& line) {
    // FILE_APPEND_DATA makes each write land at the end even when several
    // clients start at once.
    HANDLE handle = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    const std::string data = line + "\n";
    DWORD written = 0;
    ::WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    ::CloseHandle(handle);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::wstring folder = OwnFolder();
    AppendLine(folder + L"\\launches.log", ToUtf8(::GetCommandLineW()));

    const std::wstring marker = folder + L"\\stay-running";
    for (int i = 0; i < 3000 && ::GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(100);
    return 0;
}
