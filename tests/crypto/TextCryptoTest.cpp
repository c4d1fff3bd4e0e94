// Digest, hex and AES helpers against RFC 1321, FIPS-197 and cipher texts
// made with OpenSSL's command line (openssl enc -aes-128-ecb -nopad -K ...).
#include "crypto/TextCrypto.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

const unsigned char kFipsKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const char kFipsCipherHex[] = "69c4e0d86a7b0430d8cdb78070b4c55a";
const std::string kFipsPlain("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

// A 260-byte key buffer as the credentials code passes it: only the first
// 16 bytes may count.
struct KeyBuffer {
    unsigned char bytes[260];
    KeyBuffer() {
        const unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                       0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = i < 16 ? key[i] : 0xEE;
    }
};

TEST(Md5Hex, MatchesRfc1321AndAppends) {
    struct Case {
        std::string text;
        std::string prefix;
        std::string want;
    } cases[] = {
        {"", "", ""},
        {"", "kept", "kept"},
        {"abc", "", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abc", "x", "x900150983cd24fb0d6963f7d28e17f72"},
        {std::string("a\0b", 3), "", "70350f6027bce3713f6b76473084309b"},  // every byte counts
    };
    for (const Case& c : cases) {
        std::string out = c.prefix;
        Md5Hex(c.text, out);
        EXPECT_EQ(out, c.want) << "text of " << c.text.size() << " bytes";
    }
}

TEST(HexEncode, LowercasePairsWithoutSeparators) {
    std::string out;
    HexEncode(std::string("\x0a\xff", 2), out);
    EXPECT_EQ(out, "0aff");
    HexEncode(std::string(), out);
    EXPECT_EQ(out, "0aff");
    HexEncode(std::string("\x00\x10\x9f", 3), out);
    EXPECT_EQ(out, "0aff00109f");
}

TEST(HexDecode, SkipsNonDigitsAndDropsAnUnpairedDigit) {
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", false, ""},
        {"0A ff", true, std::string("\x0a\xff", 2)},
        {"abc", true, "\xab"},
        {"xyz !?-\r\n", true, ""},
        {"0a\r\nFF:00", true, std::string("\x0a\xff\x00", 3)},
        {"G1g2", true, "\x12"},
    };
    for (const Case& c : cases) {
        std::string out = "pre";
        EXPECT_EQ(HexDecode(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, "pre" + c.bytes) << c.text;
    }
}

TEST(AesDecryptHex, DecryptsWholeBlocksOnly) {
    struct Case {
        std::string cipherHex;
        std::string plain;
    } cases[] = {
        {kFipsCipherHex, kFipsPlain},
        {std::string(kFipsCipherHex) + "ab", kFipsPlain},          // 34 digits: the 17th byte is lost
        {std::string(kFipsCipherHex).substr(0, 31), ""},          // 15.5 bytes: no whole block
        {"69C4 E0D8 6A7B 0430 D8CD B780 70B4 C55A", kFipsPlain},  // case and spaces do not matter
        {"", ""},
        {"zz", ""},
    };
    for (const Case& c : cases) {
        std::string out;
        AesDecryptHex(c.cipherHex, out, kFipsKey);
        EXPECT_EQ(out, c.plain) << c.cipherHex;
    }

    // Zero bytes that fill the last block stay in the output.
    std::string out;
    AesDecryptHex("3b71557217aa5ebe11fab3fd13010e09", out, KeyBuffer().bytes);
    EXPECT_EQ(out, std::string("ok") + std::string(14, '\0'));
}

TEST(DecryptText, StopsAtTheFirstZeroByte) {
    ASSERT_EQ(::GetACP(), 936u) << "run with LC_ALL=zh_CN.UTF-8 (ANSI code page 936)";
    struct Case {
        const char* cipherHex;
        std::string text;
    } cases[] = {
        {"", ""},
        {"3b71557217aa5ebe11fab3fd13010e09", "ok"},  // "ok" + 14 zero bytes
        {"0f4d0d1825c599f80dc2d47bcbef6281", "ab"},  // "ab", zero, "cdefghijklmno"
        {"5b965b05498fc38b49f2be758a5e81e68477ffbf4be662aa76bb6320c2f98d3e",
         "two blocks of text, exactly 32B!"},  // fills its blocks: no zero byte at all
        {"e7be1dd7793c98a5dc9981cf7c7aa97f", "\xd6\xd0\xce\xc4"},  // UTF-8 "中文" comes back in GBK
    };
    for (const Case& c : cases) EXPECT_EQ(DecryptText(c.cipherHex, KeyBuffer().bytes), c.text) << c.cipherHex;
}

}  // namespace
