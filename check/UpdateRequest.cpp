// The parts of the update request that need the system: the signature's
// UTF-8 input and the local clock.
#include <windows.h>

#include <ctime>

#include "base/Charset.h"
#include "crypto/TextCrypto.h"
#include "check/UpdateAnswer.h"

std::string SignedUpdateBody(const std::string& params, const std::string& secret) {
    std::string signature;
    Md5Hex(AnsiToUtf8(params + secret), signature);
    return params + "&sign=" + signature;
}

int64_t LocalTimestamp() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const time_t now = std::time(nullptr);
        if (now != 0 && now != static_cast<time_t>(-1)) return static_cast<int64_t>(now);
    }
    // FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
    constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
    FILETIME ft = {};
    ::GetSystemTimeAsFileTime(&ft);
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks - kUnixEpochAsFileTime) / 10000000;
}
