// AES-128 (FIPS-197) block encryption for the launch ticket, and its hex form.
#pragma once

#include <cstdint>
#include <string>

class AES {
public:
    explicit AES(const unsigned char key[16]);
    virtual ~AES();

    // Encrypts the first ceil(length / 16) 16-byte blocks of data in place (ECB).
    unsigned char* Encrypt(unsigned char* data, int32_t length) const;

private:
    unsigned char m_sbox[256];
    unsigned char m_roundKeys[11][4][4];  // [round][row][column], as the cipher state
};

// Pads text with 1 to 16 zero bytes to whole blocks, encrypts it and returns
// the cipher text as uppercase hexadecimal digits.
std::string AesEncryptHex(const AES& aes, std::string text);
