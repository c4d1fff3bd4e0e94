#include "fetch/PartialRules.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr char kUrlKey[] = "url=";
constexpr char kValidatorKey[] = "validator=";
constexpr char kLengthKey[] = "length=";
// The longest decimal uint64 is 20 digits.
constexpr size_t kMaxLengthDigits = 20;

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The value of "KEY...\n" at pos; pos moves past the line.
bool ReadLine(const std::string& text, size_t& pos, const char* key, std::string& value) {
    const std::string k(key);
    if (text.compare(pos, k.size(), k) != 0) return false;
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;
    value = text.substr(pos + k.size(), end - pos - k.size());
    pos = end + 1;
    return true;
}

}  // namespace

std::string PartialStem(const std::string& url) {
    uint64_t hash = kFnvOffsetBasis;
    for (unsigned char c : url) {
        hash ^= c;
        hash *= kFnvPrime;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string FormatPartialRecord(const PartialRecord& record) {
    if (record.nLength == 0 || record.url.empty() || HasLineBreak(record.url) || HasLineBreak(record.validator))
        return std::string();
    return std::string(kUrlKey) + record.url + "\n" + kValidatorKey + record.validator + "\n" + kLengthKey +
           std::to_string(record.nLength) + "\n";
}

bool ParsePartialRecord(const std::string& text, PartialRecord& record) {
    size_t pos = 0;
    PartialRecord r;
    std::string length;
    if (!ReadLine(text, pos, kUrlKey, r.url) || !ReadLine(text, pos, kValidatorKey, r.validator) ||
        !ReadLine(text, pos, kLengthKey, length) || pos != text.size())
        return false;
    if (r.url.empty() || r.url.find('\r') != std::string::npos || r.validator.find('\r') != std::string::npos)
        return false;
    if (length.empty() || length.size() > kMaxLengthDigits || (length.size() > 1 && length[0] == '0')) return false;
    uint64_t value = 0;
    for (char c : length) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (value == 0) return false;
    r.nLength = value;
    record = r;
    return true;
}

ResumePlan PlanResume(const std::string& url, bool bCheckable, const PartialRecord* pRecord, bool bPart,
                      uint64_t nPartBytes) {
    ResumePlan plan;
    if (!bCheckable || pRecord == nullptr || !bPart || pRecord->url != url) return plan;
    if (nPartBytes == pRecord->nLength) {
        plan.kind = ResumeKind::kComplete;
        plan.nOffset = nPartBytes;
        plan.nTotal = pRecord->nLength;
        return plan;
    }
    // Nothing kept yet, more than the whole, or no validator to ask with.
    if (nPartBytes == 0 || nPartBytes > pRecord->nLength || pRecord->validator.empty()) return plan;
    plan.kind = ResumeKind::kResume;
    plan.nOffset = nPartBytes;
    plan.nTotal = pRecord->nLength;
    plan.validator = pRecord->validator;
    return plan;
}

bool KeepPartial(const std::string& stem, const PartialRecord* pRecord, bool bPart, uint64_t nAgeSeconds,
                 uint64_t nMaxAgeSeconds, const std::vector<std::string>* pPending) {
    if (pRecord == nullptr || !bPart || PartialStem(pRecord->url) != stem) return false;
    if (nAgeSeconds > nMaxAgeSeconds) return false;
    if (pPending != nullptr && std::find(pPending->begin(), pPending->end(), pRecord->url) == pPending->end())
        return false;
    return true;
}
