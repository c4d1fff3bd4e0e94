// The signature's digest on its own thread: the verdict on what the tap was
// told since its last restart, in order, whatever the pieces, a restart in
// the middle of a download, and one tap for several packages in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetch/SignatureTap.h"

namespace {

// A package of 3 MiB (three batches and more), signed as "core" with RFC
// 8032's first test key by the test itself, over the format's functions.
const char kSecret[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

Ed25519PrivateKey Secret() {
    Ed25519PrivateKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(std::stoi(std::string(kSecret + 2 * i, 2), nullptr, 16));
    return key;
}

std::string Signed(const std::string& name, char fill) {
    std::string bytes;
    for (int i = 0; i < 3 * 1024 * 1024 + 12345; ++i) bytes += static_cast<char>((i * 13 + fill) % 251);
    bytes += std::string("PK\x05\x06", 4) + std::string(18, '\0');
    const std::string message = SignedPackageMessage(name, Sha256HexOf(bytes));
    const Ed25519Signature signature = *SignEd25519(Secret(), message);
    const std::string comment = SignatureComment(PackageKeyId(*Ed25519PublicOf(Secret())), signature);
    bytes.resize(bytes.size() - 2);
    bytes += static_cast<char>(comment.size() & 0xff);
    bytes += static_cast<char>(comment.size() >> 8);
    return bytes + comment;
}

void Feed(CSignatureTap& tap, const std::string& bytes, size_t nPiece) {
    for (size_t i = 0; i < bytes.size(); i += nPiece) tap.Tap(bytes.data() + i, std::min(nPiece, bytes.size() - i));
}

}  // namespace

TEST(SignatureTap, VerdictsOverPiecesRestartsAndPackagesInTurn) {
    const std::vector<Ed25519PublicKey> keys = {*Ed25519PublicOf(Secret())};
    const std::string core = Signed("core", 1);
    const std::string skin = Signed("skin", 2);
    CSignatureTap tap;
    for (size_t nPiece : {size_t{16384}, size_t{1} << 20, size_t{7777}, size_t{512} * 1024}) {
        tap.RestartTap();
        // A first attempt that stops half-way, then the download again from
        // its first byte, as a transfer that starts over tells it.
        Feed(tap, skin.substr(0, skin.size() / 2), nPiece);
        tap.RestartTap();
        Feed(tap, core, nPiece);
        SignatureCheck check = tap.Check("core", keys);
        EXPECT_EQ(check.verdict, SignatureVerdict::kValid) << nPiece << " " << DescribeSignatureCheck(check);
        // The next package on the same tap.
        tap.RestartTap();
        Feed(tap, skin, nPiece);
        check = tap.Check("core", keys);
        EXPECT_EQ(check.verdict, SignatureVerdict::kBadSignature) << nPiece;
        tap.RestartTap();
        Feed(tap, skin, nPiece);
        EXPECT_EQ(tap.Check("skin", keys).verdict, SignatureVerdict::kValid) << nPiece;
    }
    tap.RestartTap();
    Feed(tap, core + "x", 65536);
    const SignatureCheck after = tap.Check("core", keys);
    EXPECT_EQ(after.verdict, SignatureVerdict::kBytesAfterComment);
    EXPECT_EQ(DescribeSignatureCheck(after), "bytes after the comment (key " + PackageKeyId(keys[0]) + ")");
    tap.RestartTap();
    EXPECT_EQ(tap.Check("core", keys).verdict, SignatureVerdict::kNoSignature);
}
