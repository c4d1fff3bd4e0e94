#include "base/LoggedName.h"

namespace {

constexpr char kEllipsis[] = "...";
constexpr size_t kEllipsisBytes = sizeof(kEllipsis) - 1;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string ShortenedForLog(const std::string& utf8Name, size_t nMaxBytes) {
    if (utf8Name.size() <= nMaxBytes || nMaxBytes <= kEllipsisBytes) return utf8Name;
    const size_t nKeep = nMaxBytes - kEllipsisBytes;
    // The end names the file, the beginning the folder: two thirds for the start.
    size_t nHead = nKeep * 2 / 3;
    size_t nTail = utf8Name.size() - (nKeep - nHead);
    while (nHead > 0 && IsContinuation(utf8Name[nHead])) --nHead;
    while (nTail < utf8Name.size() && IsContinuation(utf8Name[nTail])) ++nTail;
    return utf8Name.substr(0, nHead) + kEllipsis + utf8Name.substr(nTail);
}
