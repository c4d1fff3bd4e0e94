#include "crypto/Sha256.h"

CSha256::CSha256() { Restart(); }

bool CSha256::Restart() {
    if (!m_ctx) m_ctx.Reset(EVP_MD_CTX_new());
    m_bOk = m_ctx && EVP_DigestInit_ex(m_ctx.Get(), EVP_sha256(), nullptr) == 1;
    return m_bOk;
}

void CSha256::Update(const void* lpData, size_t nSize) {
    if (m_bOk && nSize > 0) m_bOk = EVP_DigestUpdate(m_ctx.Get(), lpData, nSize) == 1;
}

std::optional<Sha256Digest> CSha256::Final() {
    Sha256Digest digest{};
    unsigned int nLength = 0;
    const bool bOk = m_bOk && EVP_DigestFinal_ex(m_ctx.Get(), digest.data(), &nLength) == 1 &&
                     nLength == digest.size();
    m_bOk = false;
    if (!bOk) return std::nullopt;
    return digest;
}

std::string LowerHex(const unsigned char* lpBytes, size_t nSize) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(nSize * 2);
    for (size_t i = 0; i < nSize; ++i) {
        hex += kDigits[lpBytes[i] >> 4];
        hex += kDigits[lpBytes[i] & 0x0f];
    }
    return hex;
}

std::string Sha256Hex(const Sha256Digest& digest) { return LowerHex(digest.data(), digest.size()); }

std::string Sha256HexOf(const std::string& bytes) {
    CSha256 sha;
    sha.Update(bytes.data(), bytes.size());
    const std::optional<Sha256Digest> digest = sha.Final();
    return digest ? Sha256Hex(*digest) : std::string();
}
