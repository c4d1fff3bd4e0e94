// The end of an archive read for its signature, over arbitrary bytes: the
// end record and its comment, the streaming digest fed in pieces of a size
// the input chooses, and the verdict. What is read must hold together: the
// record lies inside the bytes and its comment ends the file (or ends before
// it, for bytes after the comment), a signature comment formats back to the
// same text, and the streaming digest equals the SHA-256 of the unsigned
// archive computed in one go.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/Sha256.h"
#include "verify/PackageSignature.h"

namespace {

void Require(bool cond) {
    if (!cond) std::abort();
}

size_t CommentLength(const std::string& bytes, size_t nRecord) {
    return static_cast<unsigned char>(bytes[nRecord + 20]) | static_cast<size_t>(static_cast<unsigned char>(bytes[nRecord + 21])) << 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size; the rest is the package.
    const size_t nPiece = 1 + static_cast<size_t>(data[0]) * 37;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    CPackageSignatureDigest digest;
    for (size_t i = 0; i < bytes.size(); i += nPiece) digest.Update(bytes.data() + i, std::min(nPiece, bytes.size() - i));
    const PackageDigestResult result = digest.Finish();
    Require(result.nTotalBytes == bytes.size());

    const size_t nLook = std::min(bytes.size(), kHeldBackTailBytes);
    const size_t nBase = bytes.size() - nLook;
    const ArchiveTail tail = ReadArchiveTail(reinterpret_cast<const unsigned char*>(bytes.data()) + nBase, nLook);
    Require(tail.kind == result.tail.kind && tail.nEndRecordOffset == result.tail.nEndRecordOffset &&
            tail.keyId == result.tail.keyId);

    if (tail.kind != ArchiveTailKind::kNoEndRecord) {
        const size_t nRecord = nBase + tail.nEndRecordOffset;
        Require(nRecord + kEndRecordBytes <= bytes.size());
        Require(bytes.compare(nRecord, 4, std::string("PK\x05\x06", 4)) == 0);
        const size_t nEnd = nRecord + kEndRecordBytes + CommentLength(bytes, nRecord);
        if (tail.kind == ArchiveTailKind::kBytesAfterComment)
            Require(nEnd < bytes.size());
        else
            Require(nEnd == bytes.size());
        const std::string comment = bytes.substr(nRecord + kEndRecordBytes, CommentLength(bytes, nRecord));
        if (tail.kind == ArchiveTailKind::kNoComment) Require(comment.empty());
        if (tail.kind == ArchiveTailKind::kOtherComment) Require(!comment.empty());
        if (tail.kind == ArchiveTailKind::kSigned) {
            // Signed means exactly one place: the end record and its comment
            // of 168 bytes are the file's last bytes.
            Require(nRecord + kEndRecordBytes + kSignatureCommentBytes == bytes.size());
            Require(SignatureComment(tail.keyId, tail.signature) == comment);
            const std::string unsignedArchive = bytes.substr(0, nRecord + kEndRecordBytesBeforeCommentLength) +
                                                std::string(2, '\0');
            Require(result.unsignedSha256Hex == Sha256HexOf(unsignedArchive));
        }
    }
    if (tail.kind != ArchiveTailKind::kSigned) Require(result.unsignedSha256Hex.empty());

    // RFC 8032's first test key: no fuzzed signature is expected to verify,
    // but the check must give a verdict that matches the tail.
    Ed25519PublicKey key{};
    Require(ParsePublicKeyHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", key));
    const SignatureCheck check = CheckPackageSignature("core", result, {key});
    switch (tail.kind) {
    case ArchiveTailKind::kSigned:
        Require(check.verdict == SignatureVerdict::kValid || check.verdict == SignatureVerdict::kUnknownKey ||
                check.verdict == SignatureVerdict::kBadSignature);
        break;
    case ArchiveTailKind::kNoComment:
    case ArchiveTailKind::kNoEndRecord: Require(check.verdict == SignatureVerdict::kNoSignature); break;
    case ArchiveTailKind::kOtherComment: Require(check.verdict == SignatureVerdict::kOtherComment); break;
    case ArchiveTailKind::kBytesAfterComment: Require(check.verdict == SignatureVerdict::kBytesAfterComment); break;
    }
    return 0;
}
