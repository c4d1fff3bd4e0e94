// The credentials file autoupdate.ini that the updater reads beside itself:
// the application key and the signing secret, each encrypted with AES-128
// in ECB mode under one key, which the file holds too.
#pragma once

#include <string>

#include "crypto/Sha256.h"  // LowerHex

// The updater reads at most 259 characters of a value: eight blocks of
// cipher text, so a credential may take at most this many bytes of UTF-8.
inline constexpr size_t kMaxCredentialBytes = 128;

// Why a credential cannot be written so that the updater reads it back
// whole; empty when it can.
std::string CredentialProblem(const std::string& credential);

// The file's text (CRLF lines) for the two credentials under the 16-byte key.
std::string CredentialsIniText(const std::string& appKey, const std::string& signSecret,
                               const unsigned char key[16]);

// The bytes of exactly 2 * nBytes hexadecimal digits (either case); false
// for any other text.
bool ParseHexBytes(const std::string& text, size_t nBytes, std::string& bytes);
