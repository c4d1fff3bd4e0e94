// Entry-name safety over arbitrary bytes: a name judged safe never yields a
// path with a ".." segment, a drive, a colon or a leading separator; the
// reserved names and their 8.3 aliases are refused whatever their case.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/EntryNameChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    fuzzcheck::CheckEntryName(name);
    fuzzcheck::CheckReservedName(name);
    // Each line alone too: the seeds are lists of names.
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find('\n', start);
        if (end == std::string::npos) end = name.size();
        fuzzcheck::CheckEntryName(name.substr(start, end - start));
        fuzzcheck::CheckReservedName(name.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
