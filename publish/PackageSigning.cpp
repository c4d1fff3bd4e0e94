/*
 * Makes keys and package signatures and checks them, passing keys around as raw byte strings that
 * become fixed arrays just before the Ed25519 calls. SignArchive strips any comment through
 * UnsignedArchiveOf, hashes what is left, signs that digest together with the package name and
 * writes the signature as the new archive comment. CheckSignature goes the other way, through the
 * updater's own digest and check. Failures come back as false or an empty string, and no state is
 * kept between calls.
 */
#include "publish/PackageSigning.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "crypto/Ed25519.h"
#include "crypto/Sha256.h"
#include "publish/CredentialsFile.h"
#include "verify/PackageSignature.h"

namespace {

std::string BytesOf(const unsigned char* lpBytes, size_t nSize) {
    return std::string(reinterpret_cast<const char*>(lpBytes), nSize);
}

template <size_t N>
bool ToArray(const std::string& bytes, std::array<unsigned char, N>& out) {
    // The length must match exactly: a short or long string is rejected, not padded or cut, and
    // out stays as it was.
    if (bytes.size() != N) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

// The tail of bytes as the updater reads it; nOffset is the end record's
// offset in bytes.
ArchiveTail TailOf(const std::string& bytes, size_t& nOffset) {
    // Looks at the last kHeldBackTailBytes, or at the whole file if it is shorter. The record's
    // offset counts from the start of the tail, so nStart is added: a tail starting at 1000 with
    // the record 20 bytes in gives 1020.
    const size_t nTail = std::min(bytes.size(), kHeldBackTailBytes);
    const size_t nStart = bytes.size() - nTail;
    ArchiveTail tail = ReadArchiveTail(reinterpret_cast<const unsigned char*>(bytes.data()) + nStart, nTail);
    nOffset = nStart + tail.nEndRecordOffset;
    return tail;
}

std::string WithKeyId(const char* lpText, const std::string& keyId) {
    return keyId.empty() ? std::string(lpText) : std::string(lpText) + " (key " + keyId + ")";
}

}  // namespace

bool NewPrivateKey(std::string& privateKey) {
    const std::optional<Ed25519KeyPair> pair = NewEd25519Key();
    if (!pair) return false;
    privateKey = BytesOf(pair->privateKey.data(), pair->privateKey.size());
    return true;
}

std::string PublicKeyOf(const std::string& privateKey) {
    Ed25519PrivateKey key{};
    // A string of the wrong length gives an empty key, which KeyIdOf in turn answers with an empty
    // id.
    if (!ToArray(privateKey, key)) return std::string();
    const std::optional<Ed25519PublicKey> publicKey = Ed25519PublicOf(key);
    return publicKey ? BytesOf(publicKey->data(), publicKey->size()) : std::string();
}

std::string KeyIdOf(const std::string& publicKey) {
    Ed25519PublicKey key{};
    return ToArray(publicKey, key) ? PackageKeyId(key) : std::string();
}

std::string PrivateKeyFileText(const std::string& privateKey) { return LowerHex(privateKey) + "\n"; }

bool ParsePrivateKeyFile(const std::string& text, std::string& privateKey) {
    const size_t nFirst = text.find_first_not_of(" \t\r\n");
    const size_t nLast = text.find_last_not_of(" \t\r\n");
    if (nFirst == std::string::npos) return false;
    // Just the ends are trimmed, so white space between digits stays in the text to be parsed.
    // nLast is valid here, since a first non-blank character implies a last one.
    return ParseHexBytes(text.substr(nFirst, nLast - nFirst + 1), 32, privateKey);
}

bool ParsePublicKeyList(const std::string& list, std::vector<std::string>& keys, std::string& error) {
    size_t nStart = 0;
    // Items may be empty, as between ";" and the space in "A; B", and are skipped. The last item
    // puts nStart one beyond the size, which ends the loop; an empty list is accepted and adds no
    // keys.
    while (nStart <= list.size()) {
        size_t nEnd = list.find_first_of("; \t\r\n", nStart);
        if (nEnd == std::string::npos) nEnd = list.size();
        const std::string item = list.substr(nStart, nEnd - nStart);
        if (!item.empty()) {
            Ed25519PublicKey key{};
            if (!ParsePublicKeyHex(item, key)) {
                error = "\"" + item + "\" is not a public key of 64 hexadecimal digits";
                return false;
            }
            // Keys are appended to what the caller passed, and those before a bad item stay there
            // after a failure.
            keys.push_back(BytesOf(key.data(), key.size()));
        }
        nStart = nEnd + 1;
    }
    return true;
}

bool UnsignedArchiveOf(const std::string& bytes, std::string& unsignedBytes) {
    size_t nOffset = 0;
    const ArchiveTail tail = TailOf(bytes, nOffset);
    if (tail.kind == ArchiveTailKind::kNoEndRecord || tail.kind == ArchiveTailKind::kBytesAfterComment) return false;
    // The cut falls just before the two-byte comment length, the last field of the end record; the
    // two zero bytes put it back as 0, and any old comment is gone.
    unsignedBytes = bytes.substr(0, nOffset + kEndRecordBytesBeforeCommentLength);
    unsignedBytes.append(2, '\0');
    return true;
}

bool SignArchive(const std::string& archive, const std::string& packageName, const std::string& privateKey,
                 std::string& signedBytes, std::string& error) {
    std::string unsignedBytes;
    if (!UnsignedArchiveOf(archive, unsignedBytes)) {
        error = "not a ZIP archive whose end record (and its comment) ends the file";
        return false;
    }
    Ed25519PrivateKey key{};
    if (!ToArray(privateKey, key)) {
        error = "not a private key";
        return false;
    }
    const std::string digest = Sha256HexOf(unsignedBytes);
    // An empty digest counts as a failure and nothing is signed. The package name is part of the
    // message, so the signature does not hold for the same bytes under another name.
    const std::optional<Ed25519Signature> signature =
        digest.empty() ? std::nullopt : SignEd25519(key, SignedPackageMessage(packageName, digest));
    if (!signature) {
        error = "OpenSSL could not sign";
        return false;
    }
    const std::string comment = SignatureComment(KeyIdOf(PublicKeyOf(privateKey)), *signature);
    // Replaces the two zero bytes with the real length, low byte first: 300 is 0x012C and gives
    // 0x2C, 0x01. The field has 16 bits, so the comment must stay below 65536 bytes.
    signedBytes = unsignedBytes.substr(0, unsignedBytes.size() - 2);
    signedBytes.push_back(static_cast<char>(comment.size() & 0xFF));
    signedBytes.push_back(static_cast<char>(comment.size() >> 8));
    signedBytes += comment;
    return true;
}

bool CheckSignature(const std::string& bytes, const std::string& packageName, const std::vector<std::string>& keys,
                    std::string& description) {
    CPackageSignatureDigest digest;
    digest.Update(bytes.data(), bytes.size());
    const PackageDigestResult result = digest.Finish();
    std::vector<Ed25519PublicKey> publicKeys;
    for (const std::string& key : keys) {
        Ed25519PublicKey publicKey{};
        // A key of the wrong length is left out without a message, so callers should pass keys
        // from ParsePublicKeyList or PublicKeyOf.
        if (ToArray(key, publicKey)) publicKeys.push_back(publicKey);
    }
    const SignatureCheck check = CheckPackageSignature(packageName, result, publicKeys);
    if (check.verdict == SignatureVerdict::kValid) {
        description = WithKeyId("signed", check.keyId) + " for \"" + packageName + "\"";
        return true;
    }
    description = WithKeyId(SignatureVerdictText(check.verdict), check.keyId);
    if (check.verdict == SignatureVerdict::kBadSignature) {
        description += ": not signed by it for \"" + packageName + "\" and these bytes";
    }
    return false;
}

std::string DescribeCarriedSignature(const std::string& bytes) {
    size_t nOffset = 0;
    const ArchiveTail tail = TailOf(bytes, nOffset);
    switch (tail.kind) {
        // Tells the form of the comment alone; with no key at hand, the signature itself is not
        // verified.
        case ArchiveTailKind::kSigned: return "it carries a signature by key " + tail.keyId;
        case ArchiveTailKind::kNoComment: return "it carries no signature";
        case ArchiveTailKind::kOtherComment: return "its comment is no signature";
        case ArchiveTailKind::kBytesAfterComment: return "bytes follow its comment";
        case ArchiveTailKind::kNoEndRecord: return "it ends in no ZIP end record";
    }
    return std::string();
}

std::string Md5HexOf(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nSize = 0;
    // The call sets nSize to the real digest length, 16 for MD5, so the unused rest of the buffer
    // stays out of the text.
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &nSize, EVP_md5(), nullptr)) return std::string();
    return LowerHex(BytesOf(digest, nSize));
}

bool RandomBytes(size_t count, std::string& bytes) {
    bytes.assign(count, '\0');
    // RAND_bytes takes an int, so count must fit one. After a failure bytes has its new size but
    // no usable content.
    return RAND_bytes(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(count)) == 1;
}
