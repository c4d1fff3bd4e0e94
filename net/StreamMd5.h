// The MD5 of a byte stream as it passes, with OpenSSL's assembly
// implementation: a download is hashed on the thread that receives it, so the
// digest must cost little next to the TLS decryption.
#pragma once

#include <cstddef>
#include <string>

#include "crypto/OpenSslHandles.h"

class CStreamMd5 {
public:
    // Starts a new digest; false when OpenSSL could not set one up.
    bool Restart();
    void Update(const void* lpData, size_t nSize);
    // 32 lowercase hex digits of what went through since Restart; empty when
    // the digest failed, which never matches a package's digest.
    std::string FinalHex();

private:
    UniqueEvpMdCtx m_ctx;
    bool m_bOk = false;
};
