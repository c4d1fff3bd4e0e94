#include "check/Credentials.h"

#include "base/ModulePath.h"
#include "crypto/TextCrypto.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kBufferChars = 260;

// autoupdate.ini lives beside the executable; the current directory is never
// consulted, so a shortcut or another working folder changes nothing.
std::string CredentialsFilePath() {
    return ExecutableFolderAnsi() + "\\autoupdate.ini";
}

// At most 259 characters of a value count; a longer value is cut.
std::string ReadIniValue(const std::string& file, const char* section, const char* key) {
    char value[kBufferChars] = {};
    ::GetPrivateProfileStringA(section, key, "", value, kBufferChars, file.c_str());
    return value;
}

std::string ReadCredential(const char* key) {
    const std::string file = CredentialsFilePath();
    std::string keyBytes;
    HexDecode(ReadIniValue(file, "main", "adk"), keyBytes);
    // Missing key bytes count as zeros; only the first 16 bytes are used.
    unsigned char keyBuffer[kBufferChars] = {};
    std::memcpy(keyBuffer, keyBytes.data(), std::min<size_t>(keyBytes.size(), sizeof keyBuffer));
    return DecryptText(ReadIniValue(file, "msg", key), keyBuffer);
}

}  // namespace

std::string ReadAppKey() {
    return ReadCredential("adkv1");
}

std::string ReadSignSecret() {
    return ReadCredential("ads");
}
