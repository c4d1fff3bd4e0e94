// Ed25519 (RFC 8032) signatures over OpenSSL's EVP interface: the check of a
// package's signature in the updater, and signing and key making in the
// publisher's tool. Keys and signatures are the RFC's raw bytes.
#pragma once

#include <array>
#include <optional>
#include <string>

using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519PrivateKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

struct Ed25519KeyPair {
    Ed25519PrivateKey privateKey;
    Ed25519PublicKey publicKey;
};

// True only when signature is publicKey's valid signature of message.
bool VerifyEd25519(const Ed25519PublicKey& publicKey, const std::string& message, const Ed25519Signature& signature);
// Nothing when OpenSSL failed.
std::optional<Ed25519Signature> SignEd25519(const Ed25519PrivateKey& privateKey, const std::string& message);
// A new key from OpenSSL's random generator.
std::optional<Ed25519KeyPair> NewEd25519Key();
std::optional<Ed25519PublicKey> Ed25519PublicOf(const Ed25519PrivateKey& privateKey);
