/*
 * Feeds a byte stream into one reusable OpenSSL context: Restart has to come first, Update may
 * follow repeatedly, and m_bOk carries a failure on to FinalHex, which then returns an empty
 * string.
 */
#include "net/StreamMd5.h"

bool CStreamMd5::Restart() {
    if (!m_ctx) m_ctx.Reset(EVP_MD_CTX_new());
    m_bOk = m_ctx && EVP_DigestInit_ex(m_ctx.Get(), EVP_md5(), nullptr) == 1;
    return m_bOk;
}

void CStreamMd5::Update(const void* lpData, size_t nSize) {
    if (m_bOk && nSize > 0) m_bOk = EVP_DigestUpdate(m_ctx.Get(), lpData, nSize) == 1;
}

std::string CStreamMd5::FinalHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nLength = 0;
    const bool bOk = m_bOk && EVP_DigestFinal_ex(m_ctx.Get(), digest, &nLength) == 1;
    // Cleared on success too, so a second FinalHex gives an empty string and Update does nothing
    // until the next Restart.
    m_bOk = false;
    if (!bOk) return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(nLength * 2);
    for (unsigned int i = 0; i < nLength; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0f];
    }
    return hex;
}
