// The header rules of a resumed download and the partial record over
// arbitrary bytes. Lines: Content-Range, ETag, Last-Modified, Date; the rest
// is read as a partial record. What is taken must hold together: a range is
// ordered and inside its whole, a validator is a strong tag or a date that
// reads, a continued answer starts exactly at the kept length, and a record
// read back formats to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fetch/PartialRules.h"
#include "net/RangeRules.h"

namespace {

void Require(bool cond) {
    if (!cond) std::abort();
}

std::string TakeLine(const std::string& text, size_t& pos) {
    if (pos >= text.size()) return std::string();
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    const std::string range = TakeLine(text, pos);
    const std::string etag = TakeLine(text, pos);
    const std::string modified = TakeLine(text, pos);
    const std::string date = TakeLine(text, pos);
    const std::string rest = pos < text.size() ? text.substr(pos) : std::string();

    ContentRange r;
    if (ParseContentRange(range, r)) {
        Require(r.nFirst <= r.nLast);
        Require(!r.bCompleteKnown || r.nLast < r.nComplete);
        const std::string again = "bytes " + std::to_string(r.nFirst) + "-" + std::to_string(r.nLast) + "/" +
                                  (r.bCompleteKnown ? std::to_string(r.nComplete) : std::string("*"));
        ContentRange r2;
        Require(ParseContentRange(again, r2));
        Require(r2.nFirst == r.nFirst && r2.nLast == r.nLast && r2.nComplete == r.nComplete);
        if (r.bCompleteKnown) {
            Require(ClassifyRangeAnswer(r.nFirst, r.nComplete, 206, range, false) == RangeAnswer::kContinue);
            Require(ClassifyRangeAnswer(r.nFirst, r.nComplete, 206, range, true) == RangeAnswer::kMismatch);
            if (r.nFirst > 0) {
                Require(ClassifyRangeAnswer(r.nFirst - 1, r.nComplete, 206, range, false) == RangeAnswer::kMismatch);
            }
        }
    } else {
        Require(ClassifyRangeAnswer(0, 1, 206, range, false) == RangeAnswer::kMismatch);
    }

    const std::string validator = StrongValidator(etag, modified, date);
    if (!validator.empty()) {
        int64_t a = 0;
        int64_t b = 0;
        Require(IsStrongEntityTag(validator) ||
                (ParseHttpDate(validator, a) && ParseHttpDate(date, b) && b - a >= kStrongDateMarginSeconds));
        Require(validator.find_first_of("\r\n") == std::string::npos);
    }

    PartialRecord record;
    if (ParsePartialRecord(rest, record)) {
        Require(record.nLength > 0 && !record.url.empty());
        Require(FormatPartialRecord(record) == rest);
        const ResumePlan plan = PlanResume(record.url, true, &record, true, record.nLength / 2);
        Require(plan.kind != ResumeKind::kResume || (plan.nOffset < record.nLength && !plan.validator.empty()));
    }
    return 0;
}
