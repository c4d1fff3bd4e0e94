/*
 * Turns header text into a verdict on an answer. StrongValidator picks what If-Range may carry,
 * with IsStrongEntityTag and ParseHttpDate judging the candidates. When an answer comes,
 * ClassifyRangeAnswer or ClassifyPieceAnswer looks at the status first and, for a 206, reads
 * Content-Range through ParseContentRange; the piece form also asks ValidatorContradicts. The
 * functions share no state, and a 206 whose Content-Range cannot be read counts as a mismatch.
 */
#include "net/RangeRules.h"

#include <cstring>
#include <limits>

#include "net/HttpStatus.h"

namespace {

constexpr long kStatusRangeNotSatisfiable = 416;
constexpr int64_t kSecondsPerDay = 86400;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// CR and LF are cut only at the back, where a header line taken whole has them.
std::string Trimmed(const std::string& value) {
    size_t begin = 0;
    size_t end = value.size();
    while (begin < end && IsSpace(value[begin])) ++begin;
    while (end > begin && (IsSpace(value[end - 1]) || value[end - 1] == '\r' || value[end - 1] == '\n')) --end;
    return value.substr(begin, end - begin);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at pos, at least one, without overflow.
bool ReadNumber(const std::string& text, size_t& pos, uint64_t& value) {
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Tested before multiplying, so value never wraps. At 1844674407370955161 a further digit
        // 5 still fits, giving the largest uint64_t, while a 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
        ++pos;
    }
    return pos > start;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        // Folds ASCII letters only, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        char d = b[i];
        if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
        if (c != d) return false;
    }
    return true;
}

// Exactly n digits at pos.
bool ReadFixedDigits(const std::string& text, size_t pos, size_t n, int& value) {
    if (pos + n > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!IsDigit(text[pos + i])) return false;
        value = value * 10 + (text[pos + i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The year is counted from March, which puts the leap day last. For 1970-01-01, y is 1969, era
    // 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, or the index leaves the table; ParseHttpDate turns away month 0 before it
    // calls this.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

bool ParseContentRange(const std::string& value, ContentRange& range) {
    const std::string text = Trimmed(value);
    constexpr char kUnit[] = "bytes";
    const size_t nUnit = sizeof(kUnit) - 1;
    // The length test comes first so that text[nUnit] exists.
    if (text.size() <= nUnit || !EqualsNoCase(text.substr(0, nUnit), kUnit) || text[nUnit] != ' ') return false;
    size_t pos = nUnit + 1;
    // Filled on the side, so range is untouched when parsing fails.
    ContentRange r;
    if (!ReadNumber(text, pos, r.nFirst) || pos >= text.size() || text[pos] != '-') return false;
    ++pos;
    if (!ReadNumber(text, pos, r.nLast) || pos >= text.size() || text[pos] != '/') return false;
    ++pos;
    if (pos < text.size() && text[pos] == '*') {
        ++pos;
    } else {
        if (!ReadNumber(text, pos, r.nComplete)) return false;
        r.bCompleteKnown = true;
    }
    if (pos != text.size() || r.nFirst > r.nLast) return false;
    // nLast counts from 0: "bytes 0-99/100" passes, "bytes 0-100/100" does not.
    if (r.bCompleteKnown && r.nLast >= r.nComplete) return false;
    range = r;
    return true;
}

bool ParseHttpDate(const std::string& value, int64_t& seconds) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions, 29 characters.
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    constexpr size_t kLength = 29;
    const std::string text = Trimmed(value);
    // The fixed positions read below rely on this length.
    if (text.size() != kLength) return false;
    bool bDay = false;
    // Only the name is checked, not whether the date falls on that day.
    for (const char* day : kDays) bDay = bDay || text.compare(0, 3, day) == 0;
    if (!bDay || text.compare(3, 2, ", ") != 0 || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0)
        return false;
    unsigned month = 0;
    for (unsigned i = 0; i < 12; ++i) {
        if (text.compare(8, 3, kMonths[i]) == 0) month = i + 1;
    }
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (month == 0 || !ReadFixedDigits(text, 5, 2, day) || !ReadFixedDigits(text, 12, 4, year) ||
        !ReadFixedDigits(text, 17, 2, hour) || !ReadFixedDigits(text, 20, 2, minute) ||
        !ReadFixedDigits(text, 23, 2, second))
        return false;
    // 60 is a leap second, which the date form allows.
    if (day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 60)
        return false;
    // The date in the example above is day 9075, so 9075 * 86400 + 8 * 3600 + 49 * 60 + 37 gives
    // 784111777.
    seconds =
        DaysFromCivil(year, month, static_cast<unsigned>(day)) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return true;
}

bool IsStrongEntityTag(const std::string& etag) {
    const std::string tag = Trimmed(etag);
    // Without the length test a lone quote would count as both ends. A weak tag fails because it
    // begins with W; a tag with nothing between its quotes passes.
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
    for (size_t i = 1; i + 1 < tag.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below
        // without this cast.
        const unsigned char c = static_cast<unsigned char>(tag[i]);
        // etagc: %x21 / %x23-7E / obs-text
        if (c < 0x21 || c == '"' || c == 0x7F) return false;
    }
    return true;
}

std::string StrongValidator(const std::string& etag, const std::string& lastModified, const std::string& date) {
    if (IsStrongEntityTag(etag)) return Trimmed(etag);
    // A weak entity tag must not go into If-Range, and while the answer has
    // one a date must not stand in for it.
    if (!Trimmed(etag).empty()) return std::string();
    int64_t modified = 0;
    int64_t answered = 0;
    if (!ParseHttpDate(lastModified, modified) || !ParseHttpDate(date, answered)) return std::string();
    // 59 seconds apart is too close, 60 is enough. A Last-Modified later than Date gives a
    // negative difference and is turned away too.
    if (answered - modified < kStrongDateMarginSeconds) return std::string();
    // The server's own text is kept, not a date written anew, because ValidatorContradicts
    // compares text.
    return Trimmed(lastModified);
}

bool ValidatorContradicts(const std::string& sent, const std::string& etag, const std::string& lastModified) {
    const std::string validator = Trimmed(sent);
    if (validator.empty()) return false;
    // A strong entity tag begins with a quote and a date does not, so the first character tells
    // which header to compare.
    if (validator.front() == '"') {
        const std::string tag = Trimmed(etag);
        return !tag.empty() && tag != validator;
    }
    const std::string modified = Trimmed(lastModified);
    return !modified.empty() && modified != validator;
}

RangeAnswer ClassifyRangeAnswer(uint64_t nOffset, uint64_t nTotal, long nStatus, const std::string& contentRange,
                                bool bEncoded) {
    if (nStatus == kStatusOk) return RangeAnswer::kFromStart;
    if (nStatus != kStatusPartial) return RangeAnswer::kOther;
    ContentRange range;
    // The range counts the bytes of an encoded form, not of the file.
    if (bEncoded || !ParseContentRange(contentRange, range)) return RangeAnswer::kMismatch;
    // An unknown whole ("*") is a mismatch as well, since nothing then shows that the file still
    // has nTotal bytes.
    if (!range.bCompleteKnown || range.nComplete != nTotal || range.nFirst != nOffset) return RangeAnswer::kMismatch;
    return RangeAnswer::kContinue;
}

PieceAnswer ClassifyPieceAnswer(const ByteRange& asked, uint64_t nTotal, const std::string& validator, long nStatus,
                                const std::string& contentRange, bool bEncoded, const std::string& etag,
                                const std::string& lastModified, uint64_t& nEnd) {
    if (nStatus == kStatusOk) return PieceAnswer::kWholeFile;
    // A range inside the recorded whole that cannot be satisfied: the file is
    // no longer the one recorded.
    if (nStatus == kStatusRangeNotSatisfiable) return PieceAnswer::kMismatch;
    if (nStatus != kStatusPartial) return PieceAnswer::kRefused;
    ContentRange range;
    if (bEncoded || asked.nFirst >= asked.nEnd || !ParseContentRange(contentRange, range)) return PieceAnswer::kMismatch;
    // An answer may end early but not reach past the asked end, where the bytes were not asked for
    // by this request.
    if (!range.bCompleteKnown || range.nComplete != nTotal || range.nFirst != asked.nFirst ||
        range.nLast >= asked.nEnd)
        return PieceAnswer::kMismatch;
    if (ValidatorContradicts(validator, etag, lastModified)) return PieceAnswer::kMismatch;
    // Asked for [1000, 2000) and answered "bytes 1000-1499/5000", nEnd becomes 1500, which leaves
    // [1500, 2000) to ask for again. The other outcomes leave nEnd untouched.
    nEnd = range.nLast + 1;
    return PieceAnswer::kTake;
}
