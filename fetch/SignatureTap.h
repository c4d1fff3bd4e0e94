// The signature's digest of a package, fed by the download as its bytes
// arrive (and by the read of a kept whole package), and the check of it
// against the build's keys.
#pragma once

#include <string>
#include <vector>

#include "crypto/Ed25519.h"
#include "net/DownloadTap.h"
#include "verify/PackageSignature.h"

class CSignatureTap : public CDownloadTap {
public:
    void RestartTap() override { m_digest.Restart(); }
    void Tap(const void* lpData, size_t nSize) override { m_digest.Update(lpData, nSize); }
    // The verdict on what went through since the last restart; the tap
    // starts again afterwards.
    SignatureCheck Check(const std::string& packageName, const std::vector<Ed25519PublicKey>& keys);

private:
    CPackageSignatureDigest m_digest;
};

// The run log's words for a verdict, with the key id when there is one:
// "unknown key 0123456789abcdef".
std::string DescribeSignatureCheck(const SignatureCheck& check);
