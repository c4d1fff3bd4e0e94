// The signed package, format 1: an Ed25519 signature in the ZIP archive's
// comment over the package name and the SHA-256 of the archive without that
// comment. Plain functions over bytes, shared by the updater and the
// publisher's tool, so both apply the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/Ed25519.h"
#include "crypto/Sha256.h"

// The end-of-central-directory record: 22 bytes, the last two of which give
// the length of the archive comment that follows it.
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kEndRecordBytesBeforeCommentLength = 20;
constexpr size_t kMaxArchiveCommentBytes = 65535;
// What a streaming digest holds back: room for an end record with the longest
// comment, so any record a package ends with is found there.
constexpr size_t kHeldBackTailBytes = kEndRecordBytes + kMaxArchiveCommentBytes;

constexpr char kSignedMessageFirstLine[] = "autoupdate package 1\n";
constexpr char kSignatureCommentTag[] = "autoupdate-signature 1";
constexpr size_t kPublicKeyHexDigits = 64;
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kKeyIdHexDigits = 16;
constexpr size_t kSignatureHexDigits = 128;
// "autoupdate-signature 1", a space, the key id, a space, the signature.
constexpr size_t kSignatureCommentBytes = sizeof(kSignatureCommentTag) - 1 + 1 + kKeyIdHexDigits + 1 + kSignatureHexDigits;

// A public key written as exactly 64 hexadecimal digits (either case); false
// for anything else.
bool ParsePublicKeyHex(const std::string& hex, Ed25519PublicKey& key);
// The first 8 bytes of the SHA-256 of the key's 32 bytes, as 16 lowercase
// hexadecimal digits.
std::string PackageKeyId(const Ed25519PublicKey& key);
// "autoupdate package 1\n", the package name, "\n", the SHA-256 of the
// unsigned archive in lowercase hexadecimal, "\n".
std::string SignedPackageMessage(const std::string& packageName, const std::string& unsignedSha256Hex);
// "autoupdate-signature 1 KEYID SIGNATURE": the comment of a signed package.
std::string SignatureComment(const std::string& keyId, const Ed25519Signature& signature);
// Reads a comment of exactly that form (lowercase digits, single spaces,
// nothing after); false for any other text.
bool ParseSignatureComment(const std::string& comment, std::string& keyId, Ed25519Signature& signature);

enum class ArchiveTailKind {
    kSigned,             // an end record ends the file and its comment is a signature
    kNoComment,          // an end record with no comment ends the file
    kOtherComment,       // an end record ends the file with some other comment
    kBytesAfterComment,  // the last end record's comment ends before the file does
    kNoEndRecord,        // no end record among the last bytes
};

struct ArchiveTail {
    ArchiveTailKind kind = ArchiveTailKind::kNoEndRecord;
    // Where the end record starts within the bytes read (all kinds but
    // kNoEndRecord).
    size_t nEndRecordOffset = 0;
    // The comment's key id and signature: kSigned, and kBytesAfterComment
    // when the misplaced comment is a signature.
    std::string keyId;
    Ed25519Signature signature{};
};

// Reads the end of an archive: lpTail holds its last nSize bytes (all of it
// when it is shorter than kHeldBackTailBytes). The record nearest the end
// whose comment ends the file counts; failing that, the nearest whose comment
// ends before the file does.
ArchiveTail ReadArchiveTail(const unsigned char* lpTail, size_t nSize);

// What the verifier needs of a package, gathered while its bytes pass.
struct PackageDigestResult {
    ArchiveTail tail;
    // The SHA-256 of the unsigned archive: the package up to and including
    // its end record's first 20 bytes, then two zero bytes. Empty unless the
    // tail is kSigned and the digest worked.
    std::string unsignedSha256Hex;
    uint64_t nTotalBytes = 0;
};

// Hashes a package's bytes in order as they arrive, holding back only its
// last kHeldBackTailBytes: those may hold the end record and the comment,
// which the unsigned archive does not have.
class CPackageSignatureDigest {
public:
    CPackageSignatureDigest() { Restart(); }
    void Restart();
    void Update(const void* lpData, size_t nSize);
    // Reads the held-back tail and completes the digest; Restart before the
    // next use.
    PackageDigestResult Finish();

private:
    CSha256 m_sha;
    std::vector<unsigned char> m_tail;
    uint64_t m_nTotal = 0;
};

enum class SignatureVerdict {
    kValid,              // keyId: the key that signed
    kNoSignature,        // no comment, or no end record at all
    kUnknownKey,         // keyId: named in the signature, not among the keys
    kBadSignature,       // keyId: the signature does not verify for this name and these bytes
    kBytesAfterComment,  // keyId when the misplaced comment is a signature
    kOtherComment,       // a comment that is not a format-1 signature
};

struct SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::kNoSignature;
    std::string keyId;
};

// Whether the package digested, recorded as packageName (the ledger section:
// the file name's part before its first "_"), carries a valid signature by
// one of keys.
SignatureCheck CheckPackageSignature(const std::string& packageName, const PackageDigestResult& digest,
                                     const std::vector<Ed25519PublicKey>& keys);

// A short English phrase for the run log and the tool: "signed", "no
// signature", "unknown key", ...
const char* SignatureVerdictText(SignatureVerdict verdict);
