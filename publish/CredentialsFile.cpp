#include "publish/CredentialsFile.h"

#include <vector>

#include "crypto/Aes.h"
#include "crypto/Sha256.h"

namespace {

constexpr size_t kAesBlockBytes = 16;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The credential's UTF-8 bytes with zero bytes filling its last block (none
// when it fills it already), encrypted block by block.
std::string EncryptCredential(const std::string& credential, const unsigned char key[16]) {
    const size_t nPadded = (credential.size() + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes;
    std::vector<unsigned char> data(nPadded, 0);
    std::copy(credential.begin(), credential.end(), data.begin());
    AES aes(key);
    aes.Encrypt(data.data(), static_cast<int32_t>(data.size()));
    return LowerHex(std::string(data.begin(), data.end()));
}

}  // namespace

std::string CredentialProblem(const std::string& credential) {
    if (credential.empty()) return "it is empty";
    if (credential.size() > kMaxCredentialBytes) {
        return "it takes " + std::to_string(credential.size()) + " bytes, more than the " +
               std::to_string(kMaxCredentialBytes) + " the updater reads";
    }
    // The updater cuts the decrypted text at its first zero byte.
    if (credential.find('\0') != std::string::npos) return "it holds a zero byte";
    return std::string();
}

std::string CredentialsIniText(const std::string& appKey, const std::string& signSecret,
                               const unsigned char key[16]) {
    const std::string keyHex = LowerHex(std::string(reinterpret_cast<const char*>(key), 16));
    return "[main]\r\nadk=" + keyHex + "\r\n[msg]\r\nadkv1=" + EncryptCredential(appKey, key) +
           "\r\nads=" + EncryptCredential(signSecret, key) + "\r\n";
}

bool ParseHexBytes(const std::string& text, size_t nBytes, std::string& bytes) {
    if (text.size() != nBytes * 2) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}
