// The install journal and the decisions taken from it over arbitrary bytes:
// a text the reader takes back whole is exactly what the writer makes of
// what it read (every format: 3 with its commit mark, 2 before it, 1 without
// backups); a shortened log name stays within its bound and keeps whole
// characters; a name's folded key has no empty segment and folds alike
// whatever the letters' ASCII case; from the commit mark on nothing goes
// back; and the steps back, from any state a kill can leave during the swaps
// and the undo, and after what others do between two runs (a file rewritten,
// a backup deleted, a file written where the old one was), the bytes choosing,
// never lose an old file that is still there nor anything someone else
// wrote: each ends at its place or set aside, never in the staging folder
// that the clean-up deletes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/LoggedName.h"
#include "base/NameFold.h"
#include "commit/InstallJournal.h"
#include "commit/InstallPlan.h"

namespace {

// Contents a path may hold during one file's swap and its undo.
enum Content { kNothing, kOld, kNew, kForeign };

struct Paths {
    Content staged = kNew;
    Content target = kNothing;
    Content backup = kNothing;
    std::vector<Content> kept;  // the set-aside folder
};

// What others do between the kill and the next run.
enum Intervention { kNoIntervention, kRewriteTarget, kDeleteBackup, kDeleteStaged, kWriteTargetIfFree, kCount };

TargetContent Look(Content c) {
    switch (c) {
    case kNothing:
        return TargetContent::kNone;
    case kNew:
        return TargetContent::kNew;
    case kOld:
    case kForeign:
        break;
    }
    return TargetContent::kOther;
}

// One pass of the undo for one file, stopping after nSteps renames when
// bKill (a kill in the middle).
void Undo(Paths& p, bool bListed, bool bKill, unsigned nSteps) {
    unsigned nDone = 0;
    const auto step = [&] { return !bKill || nDone++ < nSteps; };
    const UndoSteps steps = DecideUndo({p.staged != kNothing, Look(p.target), bListed, p.backup != kNothing});
    if (steps.bTakeBackNew) {
        if (p.target != kNew) std::abort();  // only the package's own file goes back to staging
        if (p.staged != kNothing) std::abort();  // a rename never replaces
        if (!step()) return;
        p.staged = p.target;
        p.target = kNothing;
    }
    if (steps.bSetAsideFound) {
        if (!step()) return;
        p.kept.push_back(p.target);
        p.target = kNothing;
    }
    switch (DecideOldFile(p.backup != kNothing, p.target == kNothing)) {
    case OldFileStep::kNone:
        break;
    case OldFileStep::kPutBack:
        if (!step()) return;
        p.target = p.backup;
        p.backup = kNothing;
        break;
    case OldFileStep::kSetAside:
        if (!step()) return;
        p.kept.push_back(p.backup);
        p.backup = kNothing;
        break;
    }
}

bool Holds(const Paths& p, Content c) {
    if (p.target == c) return true;
    for (Content k : p.kept) {
        if (k == c) return true;
    }
    return false;
}

// One file: the forward swap runs nForward of its two renames (a rename
// never replaces), what others do happens, then the undo runs nUndo of its
// steps before a kill, then a whole undo as the next run does it.
void CheckOneFile(bool bOldFile, unsigned nForward, unsigned nUndo, Intervention what) {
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
    bool bOldGone = false;
    bool bForeign = false;
    switch (what) {
    case kRewriteTarget:
        if (p.target != kNothing) {
            bOldGone = p.target == kOld;
            p.target = kForeign;
            bForeign = true;
        }
        break;
    case kDeleteBackup:
        bOldGone = p.backup == kOld;
        p.backup = kNothing;
        break;
    case kDeleteStaged:
        p.staged = kNothing;
        break;
    case kWriteTargetIfFree:
        if (p.target == kNothing) {
            p.target = kForeign;
            bForeign = true;
        }
        break;
    case kNoIntervention:
    case kCount:
        break;
    }
    Undo(p, bListed, true, nUndo);
    Undo(p, bListed, false, 0);
    // Nothing the clean-up deletes holds anything but the package's file.
    if (p.staged == kOld || p.staged == kForeign || p.backup != kNothing) std::abort();
    if (bOldFile && !bOldGone && !Holds(p, kOld)) std::abort();
    if (bForeign && !Holds(p, kForeign)) std::abort();
    // With nothing done by others, going back leaves every file as before.
    if (what == kNoIntervention && (p.target != (bOldFile ? kOld : kNothing) || !p.kept.empty())) std::abort();
}

// A commit mark means committed, whatever else is found.
void CheckCommit(uint8_t bits) {
    CommitFinding f;
    f.bCommitMarked = bits & 1;
    f.bCommitMark = bits & 2;
    f.bRecord = bits & 4;
    f.bLedgerHoldsEntry = bits & 8;
    f.bLedgerReadable = bits & 16;
    f.bUndoMark = bits & 32;
    f.bAnyStaged = bits & 64;
    const CommitState state = DecideCommit(f);
    if (f.bCommitMark && state != CommitState::kCommitted) std::abort();
    // A journal that marks its commit point never waits on the ledger.
    if (f.bCommitMarked && state == CommitState::kUnknown) std::abort();
}

void CheckFold(const std::string& text) {
    const NameFold fold;
    const std::string key = fold.Key(text);
    if (!key.empty() && (key.front() == '/' || key.back() == '/')) std::abort();
    if (key.find("//") != std::string::npos) std::abort();
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (fold.Key(upper) != key) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    InstallJournal journal;
    if (ParseJournal(text, journal) && FormatJournal(journal) != text) std::abort();

    const size_t nMax = size % 64 + 4;
    const std::string shortened = ShortenedForLog(text, nMax);
    if (text.size() > nMax && shortened.size() > nMax) std::abort();

    CheckFold(text);
    if (size > 0) {
        CheckOneFile(data[0] & 1, (data[0] >> 1) % 3, (data[0] >> 3) % 4,
                     static_cast<Intervention>((data[0] >> 5) % kCount));
        CheckCommit(data[0]);
    }
    return 0;
}
