/*
 * Handles the signature a package carries in its ZIP comment: writing and parsing that comment,
 * finding it at the end of the archive, and judging it against a list of keys. The digest takes
 * the package's bytes in order and holds back the tail, since only the end shows where the comment
 * starts. Finishing it searches that tail and, for a signed package, completes the hash as if the
 * archive had no comment. The check then rebuilds the signed message from the package name and
 * that hash and verifies it with the keys whose id the comment names.
 */
#include "verify/PackageSignature.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char kEndRecordMagic[4] = {'P', 'K', 5, 6};
// Tail bytes gathered before a batch of them goes to the digest: hashing in
// large steps keeps the moves of the held-back bytes rare.
constexpr size_t kDigestBatchBytes = 256 * 1024;

// The -1 for any other character lets DecodeHex reject a pair by its sign.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// DecodeHex also takes capitals, so this separate test is what holds a signature comment to one
// spelling. It is true for an empty text; its caller has checked the length before.
bool IsLowerHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Decodes exactly 2 * nSize hexadecimal digits.
bool DecodeHex(const std::string& hex, unsigned char* lpOut, size_t nSize) {
    if (hex.size() != nSize * 2) return false;
    for (size_t i = 0; i < nSize; ++i) {
        const int hi = HexValue(hex[2 * i]);
        const int lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit is the high half: "a5" gives 10 << 4 | 5, which is 165.
        lpOut[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// The length is stored low byte first at offsets 20 and 21: A8 00 means 168, the size of a
// signature comment. The caller must have all 22 bytes of the record in reach.
size_t CommentLength(const unsigned char* lpRecord) {
    return static_cast<size_t>(lpRecord[20]) | static_cast<size_t>(lpRecord[21]) << 8;
}

// Nothing is checked here: the caller must know that the comment ends within the tail, as
// ReadArchiveTail does by comparing the record's end with nSize first.
std::string CommentOf(const unsigned char* lpTail, size_t nOffset) {
    const unsigned char* lpComment = lpTail + nOffset + kEndRecordBytes;
    return std::string(reinterpret_cast<const char*>(lpComment), CommentLength(lpTail + nOffset));
}

}  // namespace

bool ParsePublicKeyHex(const std::string& hex, Ed25519PublicKey& key) {
    return hex.size() == kPublicKeyHexDigits && DecodeHex(hex, key.data(), key.size());
}

std::string PackageKeyId(const Ed25519PublicKey& key) {
    CSha256 sha;
    sha.Update(key.data(), key.size());
    const std::optional<Sha256Digest> digest = sha.Final();
    // An empty id equals no parsed one, which has 16 digits, so CheckPackageSignature passes over
    // a key whose digest failed.
    if (!digest) return std::string();
    return LowerHex(digest->data(), kKeyIdBytes);
}

// Signing and checking must build the same bytes. Because the name is part of them, a signature
// made for one package does not verify under another's name.
std::string SignedPackageMessage(const std::string& packageName, const std::string& unsignedSha256Hex) {
    return std::string(kSignedMessageFirstLine) + packageName + "\n" + unsignedSha256Hex + "\n";
}

std::string SignatureComment(const std::string& keyId, const Ed25519Signature& signature) {
    return std::string(kSignatureCommentTag) + " " + keyId + " " + LowerHex(signature.data(), signature.size());
}

bool ParseSignatureComment(const std::string& comment, std::string& keyId, Ed25519Signature& signature) {
    const size_t nTag = sizeof(kSignatureCommentTag) - 1;
    // The exact length comes first because it keeps the fixed positions below in range: the tag
    // fills 0 to 21, spaces stand at 22 and 39, the key id fills 23 to 38 and the signature 40 to
    // 167.
    if (comment.size() != kSignatureCommentBytes) return false;
    if (comment.compare(0, nTag, kSignatureCommentTag) != 0) return false;
    if (comment[nTag] != ' ' || comment[nTag + 1 + kKeyIdHexDigits] != ' ') return false;
    const std::string id = comment.substr(nTag + 1, kKeyIdHexDigits);
    const std::string sig = comment.substr(nTag + 1 + kKeyIdHexDigits + 1);
    if (!IsLowerHex(id) || !IsLowerHex(sig)) return false;
    if (!DecodeHex(sig, signature.data(), signature.size())) return false;
    keyId = id;
    return true;
}

ArchiveTail ReadArchiveTail(const unsigned char* lpTail, size_t nSize) {
    ArchiveTail tail;
    if (nSize < kEndRecordBytes) return tail;
    bool bSeenEarlyEnd = false;
    size_t nEarlyEnd = 0;
    // The decrement inside the condition lets the unsigned p reach 0 without wrapping. With 22
    // bytes p starts at 1 and the body runs once, for p = 0.
    for (size_t p = nSize - kEndRecordBytes + 1; p-- > 0;) {
        if (std::memcmp(lpTail + p, kEndRecordMagic, sizeof(kEndRecordMagic)) != 0) continue;
        // In a 1000-byte tail, a record at 810 with a 168-byte comment ends at 810 + 22 + 168 =
        // 1000, so it closes the file.
        const size_t nEnd = p + kEndRecordBytes + CommentLength(lpTail + p);
        if (nEnd == nSize) {
            tail.nEndRecordOffset = p;
            const std::string comment = CommentOf(lpTail, p);
            if (comment.empty()) {
                tail.kind = ArchiveTailKind::kNoComment;
            } else if (ParseSignatureComment(comment, tail.keyId, tail.signature)) {
                tail.kind = ArchiveTailKind::kSigned;
            } else {
                tail.kind = ArchiveTailKind::kOtherComment;
            }
            return tail;
        }
        // The first such record met is the nearest to the end. The search still goes on, as one
        // further forward may end exactly with the file and takes precedence. A match whose
        // comment would run past the end is ignored.
        if (nEnd < nSize && !bSeenEarlyEnd) {
            bSeenEarlyEnd = true;
            nEarlyEnd = p;
        }
    }
    if (bSeenEarlyEnd) {
        tail.kind = ArchiveTailKind::kBytesAfterComment;
        tail.nEndRecordOffset = nEarlyEnd;
        std::string keyId;
        // The key id is filled in for the report alone; the kind stays kBytesAfterComment, so this
        // signature is not verified.
        if (ParseSignatureComment(CommentOf(lpTail, nEarlyEnd), keyId, tail.signature)) tail.keyId = keyId;
    }
    return tail;
}

void CPackageSignatureDigest::Restart() {
    m_sha.Restart();
    m_tail.clear();
    m_nTotal = 0;
}

void CPackageSignatureDigest::Update(const void* lpData, size_t nSize) {
    // Leaves before lpData is used, so an empty piece may come with a null pointer.
    if (nSize == 0) return;
    const unsigned char* lpBytes = static_cast<const unsigned char*>(lpData);
    m_nTotal += nSize;
    // A large piece goes to the digest straight from where it is, past what
    // is held: only its last kHeldBackTailBytes are copied.
    if (nSize >= kHeldBackTailBytes) {
        // The held bytes precede this piece, so they must be hashed first. They can all go, since
        // the piece alone fills the tail: of 1048576 bytes, 983019 are hashed and the last 65557
        // kept.
        m_sha.Update(m_tail.data(), m_tail.size());
        m_tail.clear();
        m_sha.Update(lpBytes, nSize - kHeldBackTailBytes);
        m_tail.assign(lpBytes + nSize - kHeldBackTailBytes, lpBytes + nSize);
        return;
    }
    m_tail.insert(m_tail.end(), lpBytes, lpBytes + nSize);
    // At 327701 held bytes, for example, the oldest 262144 are hashed and 65557 remain. Below that
    // the tail just grows, so it may hold more than the search needs.
    if (m_tail.size() >= kHeldBackTailBytes + kDigestBatchBytes) {
        const size_t nOut = m_tail.size() - kHeldBackTailBytes;
        m_sha.Update(m_tail.data(), nOut);
        m_tail.erase(m_tail.begin(), m_tail.begin() + static_cast<std::ptrdiff_t>(nOut));
    }
}

PackageDigestResult CPackageSignatureDigest::Finish() {
    PackageDigestResult result;
    result.nTotalBytes = m_nTotal;
    // Only the last bytes can hold the end record that ends the file.
    const size_t nLook = std::min(m_tail.size(), kHeldBackTailBytes);
    // With 100000 bytes held, the search sees the last 65557 and nSkip is 34443; those skipped are
    // not hashed yet.
    const size_t nSkip = m_tail.size() - nLook;
    result.tail = ReadArchiveTail(m_tail.data() + nSkip, nLook);
    if (result.tail.kind == ArchiveTailKind::kSigned) {
        static const unsigned char kNoCommentLength[2] = {0, 0};
        // The record's offset counts from the searched part, so nSkip is added back. For a
        // 1000-byte package with its record at 810, the hash covers 830 bytes and two zeros: the
        // 832 bytes of the archive with an empty comment.
        m_sha.Update(m_tail.data(), nSkip + result.tail.nEndRecordOffset + kEndRecordBytesBeforeCommentLength);
        m_sha.Update(kNoCommentLength, sizeof(kNoCommentLength));
        if (const std::optional<Sha256Digest> digest = m_sha.Final()) result.unsignedSha256Hex = Sha256Hex(*digest);
    }
    // nEndRecordOffset counts from the start of what was read.
    m_tail.clear();
    return result;
}

SignatureCheck CheckPackageSignature(const std::string& packageName, const PackageDigestResult& digest,
                                     const std::vector<Ed25519PublicKey>& keys) {
    SignatureCheck check;
    check.keyId = digest.tail.keyId;
    switch (digest.tail.kind) {
        case ArchiveTailKind::kNoComment:
        case ArchiveTailKind::kNoEndRecord:
            check.verdict = SignatureVerdict::kNoSignature;
            return check;
        case ArchiveTailKind::kOtherComment:
            check.verdict = SignatureVerdict::kOtherComment;
            return check;
        case ArchiveTailKind::kBytesAfterComment:
            check.verdict = SignatureVerdict::kBytesAfterComment;
            return check;
        case ArchiveTailKind::kSigned:
            break;
    }
    // Stands when no key has the id in the comment, which includes an empty key list.
    check.verdict = SignatureVerdict::kUnknownKey;
    const std::string message = SignedPackageMessage(packageName, digest.unsignedSha256Hex);
    for (const Ed25519PublicKey& key : keys) {
        if (PackageKeyId(key) != digest.tail.keyId) continue;
        // A digest that failed leaves the text empty; the message then names
        // no archive and never verifies.
        if (!digest.unsignedSha256Hex.empty() && VerifyEd25519(key, message, digest.tail.signature)) {
            check.verdict = SignatureVerdict::kValid;
            return check;
        }
        // The loop continues because an id is only 8 bytes of a hash, and another key in the list
        // could share it and verify.
        check.verdict = SignatureVerdict::kBadSignature;
    }
    return check;
}

const char* SignatureVerdictText(SignatureVerdict verdict) {
    switch (verdict) {
        case SignatureVerdict::kValid: return "signed";
        case SignatureVerdict::kNoSignature: return "no signature";
        case SignatureVerdict::kUnknownKey: return "unknown key";
        case SignatureVerdict::kBadSignature: return "signature does not verify";
        case SignatureVerdict::kBytesAfterComment: return "bytes after the comment";
        case SignatureVerdict::kOtherComment: return "other comment";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}
