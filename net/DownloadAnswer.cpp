/*
 * Turns a download's header lines, fed in one at a time, into a DownloadAnswer, then decides from
 * it what the body does to the file. The header block has to be read to its end before
 * DecideBodyStart is asked, since the coding and validators it weighs are gathered there.
 * Content-Range travels beside the answer as raw text and counts only when bytes were kept. No
 * state is held here between calls: the caller owns the answer and that text.
 */
#include "net/DownloadAnswer.h"

#include <cstring>

#include "net/HttpStatus.h"
#include "net/RangeRules.h"

namespace {

// True when the comma-separated list names "bytes" (in any case).
bool ListsByteUnit(const std::string& value) {
    size_t pos = 0;
    // In "none, bytes" the comma at 4 moves pos to 5, and trimming leaves 6 to 11, five characters
    // to compare. The next pos is 12, past the size of 11, which ends the loop.
    while (pos <= value.size()) {
        size_t end = value.find(',', pos);
        if (end == std::string::npos) end = value.size();
        size_t a = pos;
        size_t b = end;
        while (a < b && (value[a] == ' ' || value[a] == '\t')) ++a;
        while (b > a && (value[b - 1] == ' ' || value[b - 1] == '\t')) --b;
        if (b - a == 5) {
            bool bSame = true;
            for (size_t i = 0; i < 5; ++i) {
                char c = value[a + i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                bSame = bSame && c == "bytes"[i];
            }
            if (bSame) return true;
        }
        pos = end + 1;
    }
    return false;
}

// "HTTP/1.1 206 Partial Content": the three digits after the version.
long StatusOfLine(const char* pData, size_t nBytes) {
    // Starts behind "HTTP/", which the caller has already matched, so a version without a minor
    // number, as in "HTTP/2 200", reads the same way.
    size_t i = 5;
    while (i < nBytes && pData[i] != ' ') ++i;
    while (i < nBytes && pData[i] == ' ') ++i;
    long nStatus = 0;
    for (size_t n = 0; n < 3; ++n, ++i) {
        if (i >= nBytes || pData[i] < '0' || pData[i] > '9') return 0;
        nStatus = nStatus * 10 + (pData[i] - '0');
    }
    return nStatus;
}

// Decimal digits only, without overflow; 0 for anything else.
uint64_t LengthOf(const std::string& value) {
    // Nineteen nines still fit in 64 bits, while twenty digits may not, so longer values count as
    // unreadable.
    if (value.empty() || value.size() > 19) return 0;
    uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

}  // namespace

bool HeaderValue(const char* pData, size_t nBytes, const char* lpName, std::string& value) {
    const size_t nName = std::strlen(lpName);
    // The line need not end in a zero byte, so its length is checked before the colon is read. The
    // colon must follow at once, which keeps "date" from matching a longer name.
    if (nBytes <= nName || pData[nName] != ':') return false;
    for (size_t i = 0; i < nName; ++i) {
        char c = pData[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lpName[i]) return false;
    }
    size_t begin = nName + 1;
    size_t end = nBytes;
    while (begin < end && (pData[begin] == ' ' || pData[begin] == '\t')) ++begin;
    // Stops at begin, so "ETag:\r\n" is a match with an empty value.
    while (end > begin &&
           (pData[end - 1] == '\r' || pData[end - 1] == '\n' || pData[end - 1] == ' ' || pData[end - 1] == '\t'))
        --end;
    value.assign(pData + begin, end - begin);
    return true;
}

bool IsEndOfHeaders(const char* pData, size_t nBytes) {
    return (nBytes == 2 && pData[0] == '\r' && pData[1] == '\n') || (nBytes == 1 && pData[0] == '\n');
}

void KeepDownloadHeader(const char* pData, size_t nBytes, DownloadAnswer& answer, std::string& contentRange) {
    if (nBytes >= 5 && std::memcmp(pData, "HTTP/", 5) == 0) {
        // Without this a redirect's ETag or length would pass for the final answer's.
        answer = DownloadAnswer();
        answer.nStatus = StatusOfLine(pData, nBytes);
        contentRange.clear();
        return;
    }
    std::string value;
    if (HeaderValue(pData, nBytes, "etag", value))
        answer.etag = value;
    else if (HeaderValue(pData, nBytes, "last-modified", value))
        answer.lastModified = value;
    else if (HeaderValue(pData, nBytes, "date", value))
        answer.date = value;
    else if (HeaderValue(pData, nBytes, "content-range", value))
        contentRange = value;
    else if (HeaderValue(pData, nBytes, "content-encoding", value))
        answer.bEncoded = !value.empty() && value != "identity";
    else if (HeaderValue(pData, nBytes, "accept-ranges", value))
        answer.bAcceptsRanges = ListsByteUnit(value);
    else if (HeaderValue(pData, nBytes, "content-length", value))
        answer.nLength = LengthOf(value);
}

BodyStart DecideBodyStart(const DownloadResume& resume, const DownloadAnswer& answer,
                          const std::string& contentRange) {
    if (resume.nOffset == 0) return answer.nStatus == kStatusOk ? BodyStart::kFresh : BodyStart::kFreshOther;
    RangeAnswer range =
        ClassifyRangeAnswer(resume.nOffset, resume.nTotal, answer.nStatus, contentRange, answer.bEncoded);
    // Only a continuation is checked against the validators: a body that starts over replaces the
    // kept bytes, so a changed file does no harm there.
    if (range == RangeAnswer::kContinue && ValidatorContradicts(resume.ifRange, answer.etag, answer.lastModified))
        range = RangeAnswer::kMismatch;
    switch (range) {
    case RangeAnswer::kContinue:
        return BodyStart::kContinue;
    case RangeAnswer::kFromStart:
        return BodyStart::kFromStart;
    case RangeAnswer::kMismatch:
        return BodyStart::kMismatch;
    case RangeAnswer::kOther:
        break;
    }
    return BodyStart::kDiscard;
}
