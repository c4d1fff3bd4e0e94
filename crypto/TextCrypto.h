// Digest, hexadecimal and AES-decryption helpers (Crypto++ pipelines); no
// function lets a library exception escape.
#pragma once

#include <string>

// Appends the MD5 of text as 32 lowercase hex digits; nothing for empty text.
void Md5Hex(const std::string& text, std::string& out);
// Appends two lowercase hex digits per byte.
void HexEncode(const std::string& bytes, std::string& out);
// Appends the bytes of the hex digits in text (other characters skipped);
// false for empty text or a library failure.
bool HexDecode(const std::string& text, std::string& out);
// Appends the AES-128-ECB decryption of the whole blocks of the hex cipher
// text under the first 16 bytes of key.
void AesDecryptHex(const std::string& cipherHex, std::string& out, const unsigned char* key);
// Decrypts hex cipher text, cuts it at its first zero byte and converts it
// from UTF-8 to the ANSI code page.
std::string DecryptText(const std::string& cipherHex, const unsigned char* key);
