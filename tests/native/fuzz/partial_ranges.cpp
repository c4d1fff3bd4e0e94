// The partial record with its done ranges, the resume plan made from it, and
// the sharing out of a download over ranges, over arbitrary bytes. The first
// line is a part length, the rest up to a line "--" a record; what follows
// drives a byte-range set (checked against a bitmap), the piece planner and
// the choice of a range to split or take over. What is taken must hold
// together: a record read back formats to the same text, a plan names only
// bytes the part has, pieces start at the lowest free byte and stay inside
// it, a split leaves both halves their least, a 206 taken starts where asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fetch/PartialRules.h"
#include "net/ByteRanges.h"
#include "net/RangePlan.h"
#include "net/RangeRules.h"

namespace {

void Require(bool cond) {
    if (!cond) std::abort();
}

// Little-endian numbers from the tail of the input, zeros once it runs out.
class Reader {
public:
    Reader(const std::string& bytes) : m_bytes(bytes) {}
    uint64_t Take(unsigned nBytes) {
        uint64_t v = 0;
        for (unsigned i = 0; i < nBytes; ++i) {
            const unsigned char c = m_pos < m_bytes.size() ? static_cast<unsigned char>(m_bytes[m_pos]) : 0;
            ++m_pos;
            v |= static_cast<uint64_t>(c) << (8 * i);
        }
        return v;
    }
    bool More() const { return m_pos < m_bytes.size(); }

private:
    const std::string& m_bytes;
    size_t m_pos = 0;
};

void CheckRecord(const std::string& lengthLine, const std::string& text) {
    PartialRecord record;
    if (!ParsePartialRecord(text, record)) return;
    Require(record.nLength > 0 && !record.url.empty());
    Require(FormatPartialRecord(record) == text);
    Require(!record.bRanges ? record.done.Empty()
                            : record.done.Empty() || record.done.Ranges().back().nEnd <= record.nLength);
    uint64_t nPart = 0;
    for (char c : lengthLine) {
        if (c < '0' || c > '9' || nPart > UINT64_MAX / 20) break;
        nPart = nPart * 10 + static_cast<uint64_t>(c - '0');
    }
    const ResumePlan plan = PlanResume(record.url, true, &record, true, nPart);
    switch (plan.kind) {
    case ResumeKind::kFresh:
        break;
    case ResumeKind::kComplete:
        Require(plan.done.Covers(0, record.nLength) && nPart == record.nLength);
        break;
    case ResumeKind::kResume:
        Require(!plan.done.Empty() && !plan.validator.empty() && plan.nTotal == record.nLength);
        Require(plan.done.Ranges().back().nEnd <= nPart && nPart <= record.nLength);
        Require(plan.nOffset == plan.done.RunEnd(0) && plan.nOffset < record.nLength);
        break;
    }
}

void CheckSet(Reader& in) {
    constexpr uint64_t kSpan = 512;
    CByteRanges set;
    std::vector<bool> bits(kSpan, false);
    for (int i = 0; i < 64 && in.More(); ++i) {
        const uint64_t a = in.Take(2) % kSpan;
        const uint64_t b = a + in.Take(1);
        const bool bAdd = (in.Take(1) & 1) != 0;
        const uint64_t end = b < kSpan ? b : kSpan;
        if (bAdd)
            set.Add(a, end);
        else
            set.Remove(a, b);
        for (uint64_t j = a; j < end; ++j) bits[j] = bAdd;
    }
    uint64_t n = 0;
    for (uint64_t j = 0; j < kSpan; ++j) {
        Require(set.Contains(j) == bits[j]);
        n += bits[j] ? 1 : 0;
    }
    Require(set.Bytes() == n);
    const std::vector<ByteRange>& r = set.Ranges();
    for (size_t i = 0; i < r.size(); ++i) {
        Require(r[i].nFirst < r[i].nEnd);
        if (i > 0) Require(r[i - 1].nEnd < r[i].nFirst);
    }
    CByteRanges all = set.Missing(kSpan);
    all.Add(set);
    Require(all.Covers(0, kSpan) && all.Count() == 1);
}

void CheckPlanning(Reader& in) {
    RangeSettings s;
    s.nConnections = static_cast<unsigned>(in.Take(1) % 17);
    s.nMinPieceBytes = in.Take(3);
    s.nMaxPieceBytes = in.Take(3);
    s.nMinSplitBytes = in.Take(2);
    s.nSplitAfterMs = in.Take(2);
    s.nStuckMs = in.Take(2);
    CByteRanges unclaimed;
    for (int i = 0; i < 8; ++i) {
        const uint64_t a = in.Take(4);
        unclaimed.Add(a, a + in.Take(3));
    }
    ByteRange piece;
    if (NextPiece(unclaimed, s.nConnections, s, piece)) {
        Require(!unclaimed.Empty() && piece.nFirst == unclaimed.Ranges().front().nFirst);
        Require(piece.nFirst < piece.nEnd && unclaimed.Covers(piece.nFirst, piece.nEnd));
    } else {
        Require(unclaimed.Empty());
    }
    std::vector<RangeInFlight> inFlight;
    const size_t nCount = in.Take(1) % 8;
    for (size_t i = 0; i < nCount; ++i) {
        RangeInFlight f;
        f.piece.nFirst = in.Take(4);
        f.piece.nEnd = f.piece.nFirst + in.Take(4);
        f.nNext = f.piece.nFirst + in.Take(4);
        f.nBytesPerSecond = in.Take(4);
        f.nQuietMs = in.Take(2);
        inFlight.push_back(f);
    }
    const RangeTake take = ChooseTake(inFlight, s);
    if (take.kind == TakeKind::kNone) return;
    Require(take.nIndex < inFlight.size());
    const RangeInFlight& v = inFlight[take.nIndex];
    Require(v.nNext >= v.piece.nFirst && v.nNext < v.piece.nEnd);
    if (take.kind == TakeKind::kTakeOver) {
        Require(take.nAt == v.nNext && v.nQuietMs >= s.nStuckMs);
    } else {
        Require(take.nAt > v.nNext && take.nAt < v.piece.nEnd);
        Require(take.nAt - v.nNext >= s.nMinSplitBytes && v.piece.nEnd - take.nAt >= s.nMinSplitBytes);
        Require(v.nBytesPerSecond > 0);
    }
}

void CheckPieceAnswer(Reader& in, const std::string& contentRange) {
    ByteRange asked;
    asked.nFirst = in.Take(3);
    asked.nEnd = asked.nFirst + in.Take(3);
    const uint64_t nTotal = in.Take(4);
    uint64_t nEnd = 0;
    const PieceAnswer answer =
        ClassifyPieceAnswer(asked, nTotal, "\"v\"", 206, contentRange, false, "\"v\"", "", nEnd);
    if (answer != PieceAnswer::kTake) return;
    ContentRange r;
    Require(ParseContentRange(contentRange, r));
    Require(r.nFirst == asked.nFirst && nEnd == r.nLast + 1 && nEnd <= asked.nEnd && nEnd <= nTotal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = text.find('\n');
    const std::string lengthLine = text.substr(0, lineEnd);
    const std::string rest = lineEnd == std::string::npos ? std::string() : text.substr(lineEnd + 1);
    const size_t cut = rest.find("--\n");
    const std::string record = rest.substr(0, cut);
    const std::string tail = cut == std::string::npos ? std::string() : rest.substr(cut + 3);
    CheckRecord(lengthLine, record);
    Reader in(tail);
    CheckSet(in);
    CheckPlanning(in);
    CheckPieceAnswer(in, lengthLine);
    return 0;
}
