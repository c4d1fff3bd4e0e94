// The signed package format against known vectors: RFC 8032's first test
// vector, a package signed with Python's cryptography, and the archive tails
// the verifier tells apart. Built for Windows and natively.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/Ed25519.h"
#include "crypto/Sha256.h"
#include "verify/PackageSignature.h"

namespace {

// RFC 8032, section 7.1, TEST 1 (the empty message).
const char kRfcSecret[] = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
// The public half of kRfcSecret, which the first Ed25519 test confirms by deriving it. The package
// tests use it as the key the verifier accepts.
const char kRfcPublic[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char kRfcSignature[] =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
// The first 8 bytes of the SHA-256 of that public key (Python's hashlib).
const char kRfcKeyId[] = "21fe31dfa154a261";

// Made with Python: the unsigned archive of UnsignedArchive() and its
// signature by the RFC key as package "core" (cryptography's Ed25519).
const char kArchiveSha256[] = "46311808d3b0d75417c969d3c6a52ceda0994980761f1e5e5cecda8bd00ffbfd";
// The signature covers the message built from the package name and kArchiveSha256, not the archive
// bytes themselves. Any change to UnsignedArchive() makes both constants wrong, and they must then
// be made anew together.
const char kArchiveSignature[] =
    "8cbf0cb917004316b3346390d9f88d78538755b87c7b5411e69daeffff8bc7eedb760c7a38e95a645f212497b8b11adaa511c11940d9d46b6fdfef7a4c1e600c";

// Expects at least 2 * N hexadecimal digits: a shorter text makes substr or stoi throw, and digits
// beyond that are ignored.
template <size_t N>
std::array<unsigned char, N> FromHex(const std::string& hex) {
    std::array<unsigned char, N> out{};
    // Two digits make one byte: "9d" becomes 157.
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

// 300000 bytes of body (more than the held-back tail and one digest batch),
// then an end record whose first 20 bytes are 1s and whose comment length is 0.
std::string UnsignedArchive() {
    std::string bytes;
    // Each byte is the one before plus 7, modulo 251, so the neighbouring bytes 05 06 of an end
    // record's magic cannot occur in the body and be taken for a record.
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7 + 3) % 251);
    // The end record is 4 + 16 + 2 = 22 bytes, which makes the archive 300022 bytes long. The
    // zeros are given by count because a literal would end at the first of them.
    bytes += std::string("PK\x05\x06", 4) + std::string(16, '\x01') + std::string(2, '\0');
    return bytes;
}

// Replaces the two length bytes at the end and appends the comment. The archive must therefore end
// in a record without a comment, and the comment may have at most 65535 bytes. The length is
// stored low byte first: the 12 bytes of "made by hand" give 0C 00.
std::string WithComment(const std::string& unsignedArchive, const std::string& comment) {
    std::string bytes = unsignedArchive.substr(0, unsignedArchive.size() - 2);
    bytes += static_cast<char>(comment.size() & 0xff);
    bytes += static_cast<char>(comment.size() >> 8);
    return bytes + comment;
}

// The signature was made over the archive while its comment length was still 0, so a verifier has
// to digest that form and not the bytes in the file. The comment adds 168 bytes, 300190 in all.
std::string SignedArchive() {
    return WithComment(UnsignedArchive(), SignatureComment(kRfcKeyId, FromHex<64>(kArchiveSignature)));
}

// Feeds the digest as a download would, piece by piece, with a shorter last piece. nPiece must not
// be 0, or the loop would never advance; empty input goes straight to Finish without an Update.
PackageDigestResult DigestInPieces(const std::string& bytes, size_t nPiece) {
    CPackageSignatureDigest digest;
    for (size_t i = 0; i < bytes.size(); i += nPiece) {
        digest.Update(bytes.data() + i, std::min(nPiece, bytes.size() - i));
    }
    return digest.Finish();
}

std::vector<Ed25519PublicKey> RfcKey() { return {FromHex<32>(kRfcPublic)}; }

}  // namespace

// The second half checks that splitting the input between calls does not change the digest.
TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    CSha256 sha;
    sha.Update("a", 1);
    sha.Update("bc", 2);
    const auto digest = sha.Final();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(Sha256Hex(*digest), Sha256HexOf("abc"));
}

// Ed25519 signatures are deterministic, so the result can be compared byte for byte with the
// published one. One changed message or one flipped signature bit must be enough to fail.
TEST(Ed25519, RfcTestVectorOne) {
    const auto secret = FromHex<32>(kRfcSecret);
    const auto publicKey = Ed25519PublicOf(secret);
    ASSERT_TRUE(publicKey.has_value());
    EXPECT_EQ(LowerHex(publicKey->data(), publicKey->size()), kRfcPublic);
    const auto signature = SignEd25519(secret, "");
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(LowerHex(signature->data(), signature->size()), kRfcSignature);
    EXPECT_TRUE(VerifyEd25519(*publicKey, "", *signature));
    EXPECT_FALSE(VerifyEd25519(*publicKey, "x", *signature));
    Ed25519Signature flipped = *signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(VerifyEd25519(*publicKey, "", flipped));
}

// A new key has no expected bytes to compare with, so the pair is checked against itself: the
// public half must be the one derived from the private half.
TEST(Ed25519, NewKeySignsAndVerifies) {
    const auto pair = NewEd25519Key();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(Ed25519PublicOf(pair->privateKey), pair->publicKey);
    const auto signature = SignEd25519(pair->privateKey, "message");
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(VerifyEd25519(pair->publicKey, "message", *signature));
}

// Public keys are accepted in either letter case and give the same id, because the id is computed
// from the bytes and not from the text.
TEST(PackageSignature, KeysAndKeyIds) {
    Ed25519PublicKey key{};
    EXPECT_TRUE(ParsePublicKeyHex(kRfcPublic, key));
    EXPECT_EQ(PackageKeyId(key), kRfcKeyId);
    EXPECT_TRUE(ParsePublicKeyHex("D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A", key));
    EXPECT_EQ(PackageKeyId(key), kRfcKeyId);
    // Besides the empty and the very short text, these are 63 digits, 65 digits, a letter that is
    // no hexadecimal digit and a leading space, which a lenient number parser would skip.
    for (const char* bad : {"", "d75a", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511",
                            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a0",
                            "g75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
                            " 75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"}) {
        EXPECT_FALSE(ParsePublicKeyHex(bad, key)) << bad;
    }
}

// The comment has one exact form, unlike the key text above: 23 characters of heading, 16 digits
// of key id, a space and 128 digits of signature, 168 in all.
TEST(PackageSignature, MessageAndComment) {
    EXPECT_EQ(SignedPackageMessage("core", "ab"), "autoupdate package 1\ncore\nab\n");
    const std::string comment = SignatureComment(kRfcKeyId, FromHex<64>(kRfcSignature));
    EXPECT_EQ(comment, std::string("autoupdate-signature 1 ") + kRfcKeyId + " " + kRfcSignature);
    EXPECT_EQ(comment.size(), kSignatureCommentBytes);
    std::string keyId;
    Ed25519Signature signature{};
    EXPECT_TRUE(ParseSignatureComment(comment, keyId, signature));
    EXPECT_EQ(keyId, kRfcKeyId);
    EXPECT_EQ(signature, FromHex<64>(kRfcSignature));
    std::string upper = comment;
    // Position 30 is the eighth digit of the key id, an "f", so the value stays the same and only
    // the letter case is wrong.
    upper[30] = 'F';
    // The version and double-space variants keep the full length, so they fail on their content
    // and not on a size check.
    for (const std::string& bad : {comment + " ", comment.substr(1), "autoupdate-signature 2" + comment.substr(22),
                                   comment.substr(0, 22) + "  " + comment.substr(24), upper, std::string()}) {
        EXPECT_FALSE(ParseSignatureComment(bad, keyId, signature)) << bad;
    }
}

TEST(PackageSignature, PythonSignedPackageVerifiesInAnyPieces) {
    const std::string signedArchive = SignedArchive();
    // The sizes move the cuts to awkward places: 1 << 20 gives everything at once, 65557 is an end
    // record with the longest possible comment (22 + 65535), 7 makes very many calls, and 300001
    // cuts the end record after its first byte.
    for (size_t nPiece : {size_t{1} << 20, size_t{16384}, size_t{65557}, size_t{7}, size_t{300001}}) {
        const PackageDigestResult digest = DigestInPieces(signedArchive, nPiece);
        ASSERT_EQ(digest.tail.kind, ArchiveTailKind::kSigned) << nPiece;
        EXPECT_EQ(digest.unsignedSha256Hex, kArchiveSha256) << nPiece;
        // The total counts the file as received, comment included, while the digest beside it is
        // that of the unsigned form.
        EXPECT_EQ(digest.nTotalBytes, signedArchive.size());
        const SignatureCheck check = CheckPackageSignature("core", digest, RfcKey());
        EXPECT_EQ(check.verdict, SignatureVerdict::kValid) << nPiece;
        EXPECT_EQ(check.keyId, kRfcKeyId);
    }
    // What the publisher's side computes agrees.
    EXPECT_EQ(Sha256HexOf(UnsignedArchive()), kArchiveSha256);
}

// The key id is reported whenever a signature comment could be read, even if the key is unknown,
// the signature is wrong or bytes follow it; otherwise it is empty. An empty key list accepts
// nothing, and the package name is compared with its letter case.
TEST(PackageSignature, VerdictsOnTheCasesARefusalNames) {
    const std::string unsignedArchive = UnsignedArchive();
    const std::string signedArchive = SignedArchive();
    std::string changed = signedArchive;
    // The changed byte lies in the body, so the tail still reads as signed and only the signature
    // check can notice.
    changed[1000] ^= 0x20;
    Ed25519PublicKey otherKey = FromHex<32>(kRfcPublic);
    // One bit is enough to give the key another id, so the lookup by id finds no match and no
    // signature is tried.
    otherKey[0] ^= 1;
    struct Case {
        const char* what;
        std::string bytes;
        std::string name;
        std::vector<Ed25519PublicKey> keys;
        SignatureVerdict verdict;
        std::string keyId;
    } cases[] = {
        {"valid", signedArchive, "core", RfcKey(), SignatureVerdict::kValid, kRfcKeyId},
        {"valid among two keys", signedArchive, "core", {otherKey, FromHex<32>(kRfcPublic)}, SignatureVerdict::kValid,
         kRfcKeyId},
        {"no comment", unsignedArchive, "core", RfcKey(), SignatureVerdict::kNoSignature, ""},
        {"no end record", std::string(100, 'x'), "core", RfcKey(), SignatureVerdict::kNoSignature, ""},
        {"empty file", std::string(), "core", RfcKey(), SignatureVerdict::kNoSignature, ""},
        {"unknown key", signedArchive, "core", {otherKey}, SignatureVerdict::kUnknownKey, kRfcKeyId},
        {"no keys", signedArchive, "core", {}, SignatureVerdict::kUnknownKey, kRfcKeyId},
        {"another name", signedArchive, "patch9", RfcKey(), SignatureVerdict::kBadSignature, kRfcKeyId},
        {"name case", signedArchive, "Core", RfcKey(), SignatureVerdict::kBadSignature, kRfcKeyId},
        {"one byte changed", changed, "core", RfcKey(), SignatureVerdict::kBadSignature, kRfcKeyId},
        {"bytes after the comment", signedArchive + "x", "core", RfcKey(), SignatureVerdict::kBytesAfterComment,
         kRfcKeyId},
        {"a zero after the comment", signedArchive + std::string(1, '\0'), "core", RfcKey(),
         SignatureVerdict::kBytesAfterComment, kRfcKeyId},
        {"bytes after no comment", unsignedArchive + "tail", "core", RfcKey(), SignatureVerdict::kBytesAfterComment,
         ""},
        {"other comment", WithComment(unsignedArchive, "made by hand"), "core", RfcKey(),
         SignatureVerdict::kOtherComment, ""},
        {"signature with a space after", WithComment(unsignedArchive, SignatureComment(kRfcKeyId, FromHex<64>(kArchiveSignature)) + " "),
         "core", RfcKey(), SignatureVerdict::kOtherComment, ""},
    };
    for (const Case& c : cases) {
        const SignatureCheck check = CheckPackageSignature(c.name, DigestInPieces(c.bytes, 4096), c.keys);
        EXPECT_EQ(check.verdict, c.verdict) << c.what << ": " << SignatureVerdictText(check.verdict);
        EXPECT_EQ(check.keyId, c.keyId) << c.what;
    }
}

TEST(PackageSignature, TailReadingFindsTheRecordThatEndsTheFile) {
    // A comment that itself holds an end record's magic: the record whose
    // comment ends the file counts, not the one inside the comment.
    std::string fake = std::string("PK\x05\x06", 4) + std::string(16, '\0') + std::string("\x02\x00", 2) + "ab";
    // The inner record claims the 2 bytes "ab" as its comment, but "zz" follows, so it ends 2
    // bytes before the file does. The outer record's comment is 24 + 2 = 26 bytes and reaches the
    // end exactly.
    const std::string bytes = WithComment(UnsignedArchive(), fake + "zz");
    // Only the last part of the file is handed over, so the archive must be longer than
    // kHeldBackTailBytes.
    const std::string tail = bytes.substr(bytes.size() - kHeldBackTailBytes);
    const ArchiveTail read = ReadArchiveTail(reinterpret_cast<const unsigned char*>(tail.data()), tail.size());
    EXPECT_EQ(read.kind, ArchiveTailKind::kOtherComment);
    // The offset counts from the start of the tail, not of the file: the outer record begins 22 +
    // 24 + 2 = 48 bytes before the end, the inner one only 26.
    EXPECT_EQ(read.nEndRecordOffset, tail.size() - kEndRecordBytes - fake.size() - 2);
}
