#include "net/DownloadAnswer.h"

#include <cstring>

#include "net/RangeRules.h"

namespace {

constexpr long kStatusOk = 200;

}  // namespace

bool HeaderValue(const char* pData, size_t nBytes, const char* lpName, std::string& value) {
    const size_t nName = std::strlen(lpName);
    if (nBytes <= nName || pData[nName] != ':') return false;
    for (size_t i = 0; i < nName; ++i) {
        char c = pData[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lpName[i]) return false;
    }
    size_t begin = nName + 1;
    size_t end = nBytes;
    while (begin < end && (pData[begin] == ' ' || pData[begin] == '\t')) ++begin;
    while (end > begin &&
           (pData[end - 1] == '\r' || pData[end - 1] == '\n' || pData[end - 1] == ' ' || pData[end - 1] == '\t'))
        --end;
    value.assign(pData + begin, end - begin);
    return true;
}

void KeepDownloadHeader(const char* pData, size_t nBytes, DownloadAnswer& answer, std::string& contentRange) {
    if (nBytes >= 5 && std::memcmp(pData, "HTTP/", 5) == 0) {
        answer = DownloadAnswer();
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
}

BodyStart DecideBodyStart(const DownloadResume& resume, const DownloadAnswer& answer,
                          const std::string& contentRange) {
    if (resume.nOffset == 0) return answer.nStatus == kStatusOk ? BodyStart::kFresh : BodyStart::kFreshOther;
    RangeAnswer range =
        ClassifyRangeAnswer(resume.nOffset, resume.nTotal, answer.nStatus, contentRange, answer.bEncoded);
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
