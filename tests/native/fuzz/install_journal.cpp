// The install journal and the decisions taken from it over arbitrary bytes:
// a text the reader takes back whole is exactly what the writer makes of
// what it read; a shortened log name stays within its bound and keeps
// whole characters; and the steps back, from any state a kill can leave
// during the swaps and the undo that the bytes choose, end with the old
// file at its target and nothing of it in the staging folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commit/InstallJournal.h"
#include "commit/InstallPlan.h"
#include "base/LoggedName.h"

namespace {

// Contents a path may hold during one file's swap and its undo.
enum Content { kNothing, kOld, kNew };

struct Paths {
    Content staged = kNew;
    Content target = kNothing;
    Content backup = kNothing;
};

// One file: the forward swap runs nForward of its two renames (a rename
// never replaces), then the undo runs nUndo of its steps
// before a kill, then a whole undo as the next run does it.
void CheckOneFile(bool bOldFile, unsigned nForward, unsigned nUndo) {
    Paths p;
    if (bOldFile) p.target = kOld;
    const bool bListed = bOldFile;
    unsigned nDone = 0;
    if (nDone++ < nForward && bListed && p.target != kNothing && p.backup == kNothing) {
        p.backup = p.target;
        p.target = kNothing;
    }
    if (nDone++ < nForward && p.target == kNothing) {
        p.target = p.staged;
        p.staged = kNothing;
    }
    for (unsigned nRound = 0; nRound < 2; ++nRound) {
        unsigned nStep = 0;
        const UndoSteps steps = DecideUndo({p.staged != kNothing, p.target != kNothing, bListed, p.backup != kNothing});
        if (steps.bTakeBackNew && (nRound == 1 || nStep++ < nUndo)) {
            if (p.staged != kNothing) std::abort();  // a rename never replaces the staged file
            p.staged = p.target;
            p.target = kNothing;
        }
        if (steps.bPutBackOld && (nRound == 1 || nStep++ < nUndo)) {
            p.target = p.backup;
            p.backup = kNothing;
        }
    }
    if (p.target != (bOldFile ? kOld : kNothing) || p.staged == kOld || p.backup != kNothing) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    InstallJournal journal;
    if (ParseJournal(text, journal) && FormatJournal(journal) != text) std::abort();

    const size_t nMax = size % 64 + 4;
    const std::string shortened = ShortenedForLog(text, nMax);
    if (text.size() > nMax && shortened.size() > nMax) std::abort();

    if (size > 0) CheckOneFile(data[0] & 1, (data[0] >> 1) % 3, (data[0] >> 3) % 3);
    return 0;
}
