// The launch-ticket cipher against the published AES-128 examples, and the
// shape of its hexadecimal output. The padding and multi-block behaviour are
// checked against OpenSSL by context_wine.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/Aes.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

const unsigned char kTestKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

}  // namespace

TEST(Aes, EncryptsTheStandardExampleBlocks) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        // FIPS-197 Appendix C.1 (AES-128).
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        // FIPS-197 Appendix B (the worked example with the Appendix A.1 key).
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> key = Bytes(c.key);
        std::vector<unsigned char> block = Bytes(c.plain);
        const AES aes(key.data());
        EXPECT_EQ(aes.Encrypt(block.data(), 16), block.data());
        EXPECT_EQ(block, Bytes(c.cipher)) << c.key;
        // The object does not change: a second block under it gives the same result.
        std::vector<unsigned char> again = Bytes(c.plain);
        aes.Encrypt(again.data(), 16);
        EXPECT_EQ(again, Bytes(c.cipher)) << c.key;
    }
}

TEST(Aes, EncryptsEveryBlockOfABufferIndependently) {
    // Two equal blocks give two equal cipher blocks (no chaining).
    std::vector<unsigned char> buffer = Bytes("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const AES aes(kTestKey);
    aes.Encrypt(buffer.data(), 32);
    EXPECT_EQ(buffer, Bytes("69c4e0d86a7b0430d8cdb78070b4c55a69c4e0d86a7b0430d8cdb78070b4c55a"));
}

TEST(AesEncryptHex, PadsToTheNextWholeBlockAndWritesUppercaseHex) {
    const AES aes(kTestKey);
    const struct {
        size_t length;
        size_t hexLength;
    } cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 64}, {17, 64}, {31, 64}, {32, 96}};
    for (const auto& c : cases) {
        const std::string hex = AesEncryptHex(aes, std::string(c.length, 'x'));
        EXPECT_EQ(hex.size(), c.hexLength) << "text of " << c.length << " bytes";
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    }
}

TEST(AesEncryptHex, WritesTheCipherBytesAsUppercaseHex) {
    // The 16-byte C.1 plaintext gains a whole block of zeros; its first block
    // is the published cipher text.
    const std::vector<unsigned char> plain = Bytes("00112233445566778899aabbccddeeff");
    const AES aes(kTestKey);
    const std::string hex = AesEncryptHex(aes, std::string(plain.begin(), plain.end()));
    EXPECT_EQ(hex.substr(0, 32), "69C4E0D86A7B0430D8CDB78070B4C55A");
}

TEST(AesEncryptHex, TextsSharingTheirFirstBlockShareTheFirst32Digits) {
    const AES aes(kTestKey);
    const std::string a = AesEncryptHex(aes, "0123456789abcdefTAIL-ONE");
    const std::string b = AesEncryptHex(aes, "0123456789abcdefsomething else");
    EXPECT_EQ(a.substr(0, 32), b.substr(0, 32));
    EXPECT_NE(a.substr(32), b.substr(32));
}
