#include "crypto/TextCrypto.h"

#include "base/Charset.h"

// MD5 is only offered in the library's namespace of weak algorithms; the
// service's request signature is defined with it.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>

// Every pipeline below is a StringSource that owns its filter chain; a sink
// appends to its string as data arrives, so whatever was produced before a
// library exception stays in the output.

void Md5Hex(const std::string& text, std::string& out) {
    if (text.empty()) return;
    std::string digest;
    try {
        CryptoPP::Weak::MD5 md5;
        CryptoPP::StringSource source(text, true,
            new CryptoPP::HashFilter(md5, new CryptoPP::StringSink(digest)));
    } catch (const CryptoPP::Exception&) {
        return;
    }
    HexEncode(digest, out);
}

void HexEncode(const std::string& bytes, std::string& out) {
    if (bytes.empty()) return;
    try {
        CryptoPP::StringSource source(bytes, true,
            new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false /* lowercase */, 0 /* no groups */));
    } catch (const CryptoPP::Exception&) {
    }
}

bool HexDecode(const std::string& text, std::string& out) {
    if (text.empty()) return false;
    try {
        // The decoder skips every character that is not a hex digit and
        // drops a final unpaired digit.
        CryptoPP::StringSource source(text, true,
            new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    } catch (const CryptoPP::Exception&) {
        return false;
    }
    return true;
}

void AesDecryptHex(const std::string& cipherHex, std::string& out, const unsigned char* key) {
    if (cipherHex.empty()) return;
    std::string bytes;
    if (!HexDecode(cipherHex, bytes)) return;
    try {
        CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption decryption;
        decryption.SetKey(key, 16);
        // Zero padding keeps every decrypted block whole. A trailing partial
        // block makes the filter throw at the end of the input, after the
        // whole blocks have reached the sink; that tail is dropped.
        CryptoPP::StringSource source(bytes, true,
            new CryptoPP::StreamTransformationFilter(decryption, new CryptoPP::StringSink(out),
                                                     CryptoPP::StreamTransformationFilter::ZEROS_PADDING));
    } catch (const CryptoPP::Exception&) {
    }
}

std::string DecryptText(const std::string& cipherHex, const unsigned char* key) {
    if (cipherHex.empty()) return std::string();
    std::string plain;
    AesDecryptHex(cipherHex, plain, key);
    // The conversion stops at the first zero byte, which drops the zero
    // bytes that fill the last block.
    return Utf8ToAnsi(plain);
}
