#include "check/Credentials.h"

#include "base/Charset.h"
#include "crypto/TextCrypto.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kBufferChars = 260;

// At most 259 characters of a value count; a longer value is cut. The file
// has no byte-order mark, so the profile functions read it in the ANSI code
// page; the value goes back to those bytes (hexadecimal and base64 text, the
// same in every code page).
std::string ReadIniValue(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    wchar_t value[kBufferChars] = {};
    ::GetPrivateProfileStringW(section, key, L"", value, kBufferChars, file.c_str());
    return WideToAnsi(value);
}

// autoupdate.ini lives beside the executable, so a shortcut or another
// working folder changes nothing.
std::string ReadCredential(const std::wstring& updaterDir, const wchar_t* key) {
    const std::wstring file = updaterDir + L"\\autoupdate.ini";
    std::string keyBytes;
    HexDecode(ReadIniValue(file, L"main", L"adk"), keyBytes);
    // Missing key bytes count as zeros; only the first 16 bytes are used.
    unsigned char keyBuffer[kBufferChars] = {};
    std::memcpy(keyBuffer, keyBytes.data(), std::min<size_t>(keyBytes.size(), sizeof keyBuffer));
    return DecryptText(ReadIniValue(file, L"msg", key), keyBuffer);
}

}  // namespace

std::string ReadAppKey(const std::wstring& updaterDir) {
    return ReadCredential(updaterDir, L"adkv1");
}

std::string ReadSignSecret(const std::wstring& updaterDir) {
    return ReadCredential(updaterDir, L"ads");
}
