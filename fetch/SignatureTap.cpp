#include "fetch/SignatureTap.h"

SignatureCheck CSignatureTap::Check(const std::string& packageName, const std::vector<Ed25519PublicKey>& keys) {
    const PackageDigestResult digest = m_digest.Finish();
    m_digest.Restart();
    return CheckPackageSignature(packageName, digest, keys);
}

std::string DescribeSignatureCheck(const SignatureCheck& check) {
    std::string text = SignatureVerdictText(check.verdict);
    if (!check.keyId.empty()) text += " (key " + check.keyId + ")";
    return text;
}
