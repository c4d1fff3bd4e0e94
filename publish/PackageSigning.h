// The publisher's side of package signatures: keys, the key file, and a
// signature set into an archive's comment. The format and the checks are the
// updater's (verify/PackageSignature.h); this only makes what they check.
#pragma once

#include <string>
#include <vector>

// A new Ed25519 private key (its 32-byte seed) from the system's random
// source; false when none could be had.
bool NewPrivateKey(std::string& privateKey);

// The 32-byte public key of a private key.
std::string PublicKeyOf(const std::string& privateKey);

// The key id the updater logs: the first 8 bytes of the SHA-256 of the
// public key, as 16 lowercase hexadecimal digits.
std::string KeyIdOf(const std::string& publicKey);

// The key file: the private key as 64 hexadecimal digits and a newline.
std::string PrivateKeyFileText(const std::string& privateKey);
// Takes the file's text (white space around the digits allowed).
bool ParsePrivateKeyFile(const std::string& text, std::string& privateKey);

// Public keys as AUTOUPDATE_PACKAGE_KEYS lists them: 64-digit hexadecimal
// keys separated by ";" (or white space); false, naming the item, for
// anything else.
bool ParsePublicKeyList(const std::string& list, std::vector<std::string>& keys, std::string& error);

// The archive as it is without a comment: the end record's comment length
// set to 0 and nothing after it. False when bytes end in no end record (the
// last "PK\5\6" whose comment reaches the end exactly).
bool UnsignedArchiveOf(const std::string& bytes, std::string& unsignedBytes);

// archive (any comment it has is replaced) signed for the package name.
bool SignArchive(const std::string& archive, const std::string& packageName, const std::string& privateKey,
                 std::string& signedBytes, std::string& error);

// What the updater built with keys decides of a package's signature, for
// packageName (the part of its file name before the first "_"): true when
// it installs it; description says what was found, naming the key id.
bool CheckSignature(const std::string& bytes, const std::string& packageName, const std::vector<std::string>& keys,
                    std::string& description);

// Without keys: what the package carries, for the report ("no signature",
// "signed by key ..."); the updater built without keys does not look.
std::string DescribeCarriedSignature(const std::string& bytes);

// MD5 of bytes as 32 lowercase hexadecimal digits.
std::string Md5HexOf(const std::string& bytes);

// count random bytes from the system's source; false when none could be had.
bool RandomBytes(size_t count, std::string& bytes);
