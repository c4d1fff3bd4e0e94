#include "base/Charset.h"

#include <windows.h>

#include <vector>

namespace {

// Both directions read their input as a zero-terminated string (length -1),
// so a zero byte inside the text ends it. Failures leave the zero-filled
// buffers empty instead of being reported.
std::wstring ToWide(UINT codePage, const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    // With length -1 the count includes the terminator: "abc" gives n = 4 and a buffer of 5, and
    // the returned string is cut at the first zero, back to 3 characters.
    std::vector<wchar_t> wide(static_cast<size_t>(n) + 1, L'\0');
    ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), n);
    return std::wstring(wide.data());
}

std::string FromWide(UINT codePage, const std::wstring& text) {
    if (text.empty()) return std::string();
    const int m = ::WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return std::string();
    std::vector<char> bytes(static_cast<size_t>(m) + 1, '\0');
    ::WideCharToMultiByte(codePage, 0, text.c_str(), -1, bytes.data(), m, nullptr, nullptr);
    return std::string(bytes.data());
}

}  // namespace

// Characters the ANSI code page lacks are replaced, so a round trip can lose text.
std::string Utf8ToAnsi(const std::string& text) { return FromWide(CP_ACP, ToWide(CP_UTF8, text)); }

std::string AnsiToUtf8(const std::string& text) { return FromWide(CP_UTF8, ToWide(CP_ACP, text)); }

std::wstring Utf8ToWide(const std::string& text) { return ToWide(CP_UTF8, text); }

std::wstring AnsiToWide(const std::string& text) { return ToWide(CP_ACP, text); }

std::string WideToUtf8(const std::wstring& text) { return FromWide(CP_UTF8, text); }

std::string WideToAnsi(const std::wstring& text) { return FromWide(CP_ACP, text); }

std::wstring CodePageToWide(unsigned codePage, const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (n <= 0) return std::wstring();
    // An explicit length adds no terminator to the count, so n is exactly the result's size: "abc"
    // in UTF-8 gives n = 3.
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), length, &wide[0], n);
    return wide;
}

std::string WideToCodePage(unsigned codePage, const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    const int n = ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string bytes(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), length, &bytes[0], n, nullptr, nullptr);
    return bytes;
}

bool AnsiSpells(const std::wstring& text, std::string* pAnsi) {
    if (text.empty()) {
        if (pAnsi) pAnsi->clear();
        return true;
    }
    const int length = static_cast<int>(text.size());
    BOOL bDefaultUsed = FALSE;
    // WC_NO_BEST_FIT_CHARS: "ẞ" must not pass as "SS", nor "ễ" as "e". With
    // UTF-8 as the ANSI code page (the system's "Unicode UTF-8" option) the
    // call takes neither flags nor a default-character flag and fails with
    // them; there every text but lone surrogates is spelled, which the round
    // trip below tells.
    const bool bUtf8 = ::GetACP() == CP_UTF8;
    const DWORD dwFlags = bUtf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL* pbDefaultUsed = bUtf8 ? nullptr : &bDefaultUsed;
    const int n = ::WideCharToMultiByte(CP_ACP, dwFlags, text.data(), length, nullptr, 0, nullptr, pbDefaultUsed);
    if (n <= 0 || bDefaultUsed) return false;
    std::string bytes(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, dwFlags, text.data(), length, &bytes[0], n, nullptr, pbDefaultUsed);
    if (bDefaultUsed || CodePageToWide(CP_ACP, bytes) != text) return false;
    if (pAnsi) *pAnsi = std::move(bytes);
    return true;
}
