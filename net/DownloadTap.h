// A second digest beside a download's MD5: told the same bytes in the same
// order, on the same thread, as the MD5 is, the bytes kept from an earlier
// attempt included. The stage above supplies it (the signature's digest), so
// the file is never read a second time for it.
#pragma once

#include <cstddef>
#include <string>

#include "net/StreamMd5.h"

class CDownloadTap {
public:
    // The download starts again from its first byte.
    virtual void RestartTap() = 0;
    virtual void Tap(const void* lpData, size_t nSize) = 0;

protected:
    ~CDownloadTap() = default;
};

// The MD5 of a download with the tap beside it, if one is set.
class CDownloadDigest {
public:
    void SetTap(CDownloadTap* pTap) { m_pTap = pTap; }
    bool Restart() {
        if (m_pTap) m_pTap->RestartTap();
        return m_md5.Restart();
    }
    void Update(const void* lpData, size_t nSize) {
        m_md5.Update(lpData, nSize);
        if (m_pTap && nSize > 0) m_pTap->Tap(lpData, nSize);
    }
    std::string FinalHex() { return m_md5.FinalHex(); }

private:
    CStreamMd5 m_md5;
    CDownloadTap* m_pTap = nullptr;
};
