// A fresh folder under the temporary folder, removed with its files on destruction.
#pragma once

#include <windows.h>

#include <string>

class TempFolder {
public:
    TempFolder() {
        char base[MAX_PATH + 1] = {};
        ::GetTempPathA(MAX_PATH, base);
        static int s_nCount = 0;
        for (;;) {
            m_strPath = std::string(base) + "svc" + std::to_string(::GetCurrentProcessId()) + "_" +
                        std::to_string(++s_nCount);
            if (::CreateDirectoryA(m_strPath.c_str(), nullptr)) break;
        }
    }
    ~TempFolder() {
        WIN32_FIND_DATAA data = {};
        HANDLE find = ::FindFirstFileA((m_strPath + "\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    ::DeleteFileA((m_strPath + "\\" + data.cFileName).c_str());
                }
            } while (::FindNextFileA(find, &data));
            ::FindClose(find);
        }
        ::RemoveDirectoryA(m_strPath.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_strPath; }
    // The same folder as the wide calls take it (the temporary folder's
    // name is plain ASCII in every test prefix).
    std::wstring WidePath() const { return std::wstring(m_strPath.begin(), m_strPath.end()); }

private:
    std::string m_strPath;
};
