// SHA-256 of a byte stream as it passes, with OpenSSL's assembly
// implementation: a package is hashed on the thread that receives it, so the
// digest must cost little next to the TLS decryption.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "crypto/OpenSslHandles.h"

using Sha256Digest = std::array<unsigned char, 32>;

class CSha256 {
public:
    // Starts at once; Restart begins again.
    CSha256();
    bool Restart();
    void Update(const void* lpData, size_t nSize);
    // The digest of what went through since the start; nothing when OpenSSL
    // failed on the way. The object must be restarted before it is used again.
    std::optional<Sha256Digest> Final();

private:
    UniqueEvpMdCtx m_ctx;
    bool m_bOk = false;
};

// Two lowercase hexadecimal digits per byte.
std::string LowerHex(const unsigned char* lpBytes, size_t nSize);
inline std::string LowerHex(const std::string& bytes) {
    return LowerHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
std::string Sha256Hex(const Sha256Digest& digest);
// The SHA-256 of bytes as 64 lowercase hexadecimal digits; empty when OpenSSL
// failed.
std::string Sha256HexOf(const std::string& bytes);
