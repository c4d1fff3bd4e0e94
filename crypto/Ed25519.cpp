#include "crypto/Ed25519.h"

#include <openssl/evp.h>

#include "crypto/OpenSslHandles.h"

namespace {

const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

bool VerifyEd25519(const Ed25519PublicKey& publicKey, const std::string& message, const Ed25519Signature& signature) {
    UniqueEvpPkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    UniqueEvpMdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return false;
    // Ed25519 hashes the message itself: no digest is named, and the whole
    // message goes in one call.
    if (EVP_DigestVerifyInit(ctx.Get(), nullptr, nullptr, nullptr, key.Get()) != 1) return false;
    return EVP_DigestVerify(ctx.Get(), signature.data(), signature.size(), Bytes(message), message.size()) == 1;
}

std::optional<Ed25519Signature> SignEd25519(const Ed25519PrivateKey& privateKey, const std::string& message) {
    UniqueEvpPkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()));
    UniqueEvpMdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return std::nullopt;
    if (EVP_DigestSignInit(ctx.Get(), nullptr, nullptr, nullptr, key.Get()) != 1) return std::nullopt;
    Ed25519Signature signature{};
    size_t nLength = signature.size();
    if (EVP_DigestSign(ctx.Get(), signature.data(), &nLength, Bytes(message), message.size()) != 1 ||
        nLength != signature.size()) {
        return std::nullopt;
    }
    return signature;
}

std::optional<Ed25519KeyPair> NewEd25519Key() {
    UniqueEvpPkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.Get()) != 1) return std::nullopt;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(ctx.Get(), &raw) != 1) return std::nullopt;
    UniqueEvpPkey key(raw);
    Ed25519KeyPair pair{};
    size_t nPrivate = pair.privateKey.size();
    size_t nPublic = pair.publicKey.size();
    if (EVP_PKEY_get_raw_private_key(key.Get(), pair.privateKey.data(), &nPrivate) != 1 ||
        nPrivate != pair.privateKey.size() ||
        EVP_PKEY_get_raw_public_key(key.Get(), pair.publicKey.data(), &nPublic) != 1 ||
        nPublic != pair.publicKey.size()) {
        return std::nullopt;
    }
    return pair;
}

std::optional<Ed25519PublicKey> Ed25519PublicOf(const Ed25519PrivateKey& privateKey) {
    UniqueEvpPkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()));
    if (!key) return std::nullopt;
    Ed25519PublicKey publicKey{};
    size_t nPublic = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key.Get(), publicKey.data(), &nPublic) != 1 || nPublic != publicKey.size()) {
        return std::nullopt;
    }
    return publicKey;
}
