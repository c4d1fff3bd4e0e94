// Writes the publisher's fold table (every UTF-16 unit's representative,
// two bytes each, little-endian) to the file named by its argument: the
// Windows build's is the system's own, the Linux build's is made from the C
// library's case mappings, and the test compares the two.
#include <cstdio>

#include "publish/PublishNameFold.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FILE* lpOut = std::fopen(argv[1], "wb");
    if (!lpOut) return 1;
    const NameFold& fold = PublishNameFold();
    for (unsigned nUnit = 0; nUnit < kFoldTableUnits; ++nUnit) {
        const unsigned nFolded = fold.Unit(static_cast<char16_t>(nUnit));
        const unsigned char bytes[2] = {static_cast<unsigned char>(nFolded & 0xFF),
                                        static_cast<unsigned char>(nFolded >> 8)};
        std::fwrite(bytes, 1, 2, lpOut);
    }
    return std::fclose(lpOut) == 0 ? 0 : 1;
}
