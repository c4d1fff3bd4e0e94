/*
 * Turns the state of a partial download into text and back, and decides from plain values whether
 * its bytes can be used again; no file is touched here. FormatPartialRecord and ParsePartialRecord
 * share the key constants and the order of the lines, so a change to one needs the same change in
 * the other. PlanResume and KeepPartial work on a record already parsed, with null standing for
 * none, and both compare its URL with what they were asked about before they rely on it.
 */
#include "fetch/PartialRules.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr char kUrlKey[] = "url=";
constexpr char kValidatorKey[] = "validator=";
constexpr char kLengthKey[] = "length=";
constexpr char kDoneKey[] = "done=";
// The longest decimal uint64 is 20 digits.
constexpr size_t kMaxLengthDigits = 20;

// A line break inside a value would end its line early, and the rest would be read as the next
// key.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A decimal number as the record writes it: digits, no leading zero, no
// overflow. pos moves past it.
bool ReadDecimal(const std::string& text, size_t& pos, uint64_t& value) {
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Tested before the multiplication, so value cannot wrap: at 1844674407370955161 a further
        // 5 still gives UINT64_MAX, while a 6 is refused.
        if (pos - start >= kMaxLengthDigits || value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
        ++pos;
    }
    if (pos == start) return false;
    // A lone "0" passes, "007" does not, so each number has one spelling.
    return pos - start == 1 || text[start] != '0';
}

std::string FormatRanges(const CByteRanges& ranges) {
    std::string text;
    for (const ByteRange& r : ranges.Ranges()) {
        if (!text.empty()) text += ',';
        // nEnd is exclusive and the text inclusive: the range with nFirst 0 and nEnd 10 becomes
        // "0-9".
        text += std::to_string(r.nFirst) + "-" + std::to_string(r.nEnd - 1);
    }
    return text;
}

// Ascending ranges that neither touch nor overlap, inside [0, nLength): the
// only form FormatRanges writes.
bool ParseRanges(const std::string& text, uint64_t nLength, CByteRanges& ranges) {
    CByteRanges out;
    size_t pos = 0;
    bool bAny = false;
    uint64_t nPreviousEnd = 0;
    while (pos < text.size()) {
        // The comma is taken only between ranges; one at the end fails in ReadDecimal, which then
        // finds no digit.
        if (bAny && text[pos++] != ',') return false;
        uint64_t first = 0;
        uint64_t last = 0;
        if (!ReadDecimal(text, pos, first) || pos >= text.size() || text[pos++] != '-' ||
            !ReadDecimal(text, pos, last))
            return false;
        // After "0-9" the previous end is 10, so "10-19" is refused as touching and "11-19" is
        // accepted. Since last is below nLength, last + 1 cannot overflow.
        if (first > last || last >= nLength || (bAny && first <= nPreviousEnd)) return false;
        if (out.Count() >= kMaxRecordRanges) return false;
        out.Add(first, last + 1);
        nPreviousEnd = last + 1;
        bAny = true;
    }
    ranges = out;
    return true;
}

// The value of "KEY...\n" at pos; pos moves past the line.
bool ReadLine(const std::string& text, size_t& pos, const char* key, std::string& value) {
    const std::string k(key);
    // At the end of the text this compares an empty remainder and fails, so a missing line needs
    // no test of its own.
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
    // Read as unsigned char, so that bytes from 0x80 up are not sign-extended into the hash.
    for (unsigned char c : url) {
        hash ^= c;
        hash *= kFnvPrime;
    }
    char text[17];
    // Padded with zeros to 16 digits, the fixed length by which SweepPartials recognises the
    // folder's names; the 17th char is the terminator.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string FormatPartialRecord(const PartialRecord& record) {
    if (record.nLength == 0 || record.url.empty() || HasLineBreak(record.url) || HasLineBreak(record.validator))
        return std::string();
    std::string text = std::string(kUrlKey) + record.url + "\n" + kValidatorKey + record.validator + "\n" +
                       kLengthKey + std::to_string(record.nLength) + "\n";
    if (!record.bRanges) return text;
    // The ranges ascend, so the end of the last one bounds them all; Empty() is asked first
    // because back() needs an element.
    if (record.done.Count() > kMaxRecordRanges ||
        (!record.done.Empty() && record.done.Ranges().back().nEnd > record.nLength))
        return std::string();
    return text + kDoneKey + FormatRanges(record.done) + "\n";
}

bool ParsePartialRecord(const std::string& text, PartialRecord& record) {
    size_t pos = 0;
    PartialRecord r;
    std::string length;
    if (!ReadLine(text, pos, kUrlKey, r.url) || !ReadLine(text, pos, kValidatorKey, r.validator) ||
        !ReadLine(text, pos, kLengthKey, length))
        return false;
    if (r.url.empty() || r.url.find('\r') != std::string::npos || r.validator.find('\r') != std::string::npos)
        return false;
    size_t at = 0;
    if (!ReadDecimal(length, at, r.nLength) || at != length.size() || r.nLength == 0) return false;
    std::string done;
    // The fourth line's presence alone sets bRanges: "done=" with no ranges is still a record over
    // ranges, with nothing done.
    if (pos < text.size()) {
        if (!ReadLine(text, pos, kDoneKey, done) || !ParseRanges(done, r.nLength, r.done)) return false;
        r.bRanges = true;
    }
    if (pos != text.size()) return false;
    // Assigned only here, so a refused text leaves the caller's record as it was.
    record = r;
    return true;
}

ResumePlan PlanResume(const std::string& url, bool bCheckable, const PartialRecord* pRecord, bool bPart,
                      uint64_t nPartBytes) {
    ResumePlan plan;
    if (!bCheckable || pRecord == nullptr || !bPart || pRecord->url != url) return plan;
    // More than the whole: not the file the record names.
    if (nPartBytes > pRecord->nLength) return plan;
    CByteRanges done;
    if (pRecord->bRanges) {
        done = pRecord->done;
        // With done 0-39 and 60-79 and a part of 70 bytes, 0-39 and 60-69 remain, and one stream
        // would continue at 40.
        done.Remove(nPartBytes, UINT64_MAX);
    } else {
        done.Add(0, nPartBytes);
    }
    // Decided before the validator is looked at, because a complete part needs no further request.
    if (done.Covers(0, pRecord->nLength)) {
        plan.kind = ResumeKind::kComplete;
        plan.nOffset = pRecord->nLength;
        plan.nTotal = pRecord->nLength;
        plan.done = done;
        return plan;
    }
    // Nothing kept yet, or no validator to ask with.
    if (done.Empty() || pRecord->validator.empty()) return plan;
    plan.kind = ResumeKind::kResume;
    plan.nOffset = done.RunEnd(0);
    plan.nTotal = pRecord->nLength;
    plan.validator = pRecord->validator;
    plan.done = done;
    plan.bRanges = pRecord->bRanges;
    return plan;
}

bool KeepPartial(const std::string& stem, const PartialRecord* pRecord, bool bPart, uint64_t nAgeSeconds,
                 uint64_t nMaxAgeSeconds, const std::vector<std::string>* pPending) {
    if (pRecord == nullptr || !bPart || PartialStem(pRecord->url) != stem) return false;
    if (nAgeSeconds > nMaxAgeSeconds) return false;
    // An empty list is not the same as null: it says nothing is pending, and so keeps nothing.
    if (pPending != nullptr && std::find(pPending->begin(), pPending->end(), pRecord->url) == pPending->end())
        return false;
    return true;
}
