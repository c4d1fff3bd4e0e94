#include "check/Credentials.h"

#include "base/Charset.h"
#include "base/ModulePath.h"
#include "crypto/TextCrypto.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kBufferChars = 260;

// autoupdate.ini lives beside the executable; the current directory is never
// consulted, so a shortcut or another working folder changes nothing.
std::wstring CredentialsFilePath() { return ModuleFolder() + L"\\autoupdate.ini"; }

// At most 259 characters of a value count; a longer value is cut. The file
// has no byte-order mark, so the profile functions read it in the ANSI code
// page; the value goes back to those bytes (hexadecimal and base64 text, the
// same in every code page).
std::string ReadIniValue(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    wchar_t value[kBufferChars] = {};
    ::GetPrivateProfileStringW(section, key, L"", value, kBufferChars, file.c_str());
    return WideToAnsi(value);
}

std::string ReadCredential(const wchar_t* key) {
    const std::wstring file = CredentialsFilePath();
    std::string keyBytes;
    HexDecode(ReadIniValue(file, L"main", L"adk"), keyBytes);
    // Missing key bytes count as zeros; only the first 16 bytes are used.
    unsigned char keyBuffer[kBufferChars] = {};
    std::memcpy(keyBuffer, keyBytes.data(), std::min<size_t>(keyBytes.size(), sizeof keyBuffer));
    return DecryptText(ReadIniValue(file, L"msg", key), keyBuffer);
}

}  // namespace

std::string ReadAppKey() {
    return ReadCredential(L"adkv1");
}

std::string ReadSignSecret() {
    return ReadCredential(L"ads");
}
