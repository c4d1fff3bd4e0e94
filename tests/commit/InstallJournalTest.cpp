// The staged installation's decisions over plain data: the journal text read
// back whole or refused, its byte cap, package entries that clash or
// supersede, the space rule, Windows' path limits, which way an interrupted
// installation goes and each step back, what a run does with what an
// interrupted one left, and names shortened for the log.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "base/NameFold.h"
#include "commit/InstallJournal.h"
#include "commit/InstallPlan.h"
#include "unpack/EntryPlan.h"
#include "base/LoggedName.h"
#include "unpack/PackageEntryName.h"

#if defined(_WIN32)
#include <windows.h>

#include "base/WindowsNameFold.h"
#endif

namespace {

InstallJournal SampleJournal() {
    InstallJournal journal;
    journal.bRecord = true;
    journal.section = "core";
    journal.digest = "0123456789abcdef0123456789abcdef";
    journal.asides = {{"data", "a0"}};
    journal.created = {"data"};
    journal.folders = {"empty", "data/deep"};
    journal.files = {{"b0/f0", "Corvalindeth.exe", 123456, 0xDEADBEEF, "b0/k0"},
                     {"b0/f1", "数据/说明 with spaces.txt", 0, 0, ""},
                     {"b0/f2", "odd\tname%41\nline", UINT64_MAX, 1, "b0/k2"}};
    return journal;
}

void ExpectSame(const InstallJournal& a, const InstallJournal& b) {
    EXPECT_EQ(a.bCommitMarked, b.bCommitMarked);
    EXPECT_EQ(a.bRecord, b.bRecord);
    EXPECT_EQ(a.section, b.section);
    EXPECT_EQ(a.digest, b.digest);
    EXPECT_EQ(a.folders, b.folders);
    EXPECT_EQ(a.created, b.created);
    ASSERT_EQ(a.asides.size(), b.asides.size());
    for (size_t i = 0; i < a.asides.size(); ++i) {
        EXPECT_EQ(a.asides[i].path, b.asides[i].path);
        EXPECT_EQ(a.asides[i].backup, b.asides[i].backup);
    }
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t i = 0; i < a.files.size(); ++i) {
        EXPECT_EQ(a.files[i].staged, b.files[i].staged);
        EXPECT_EQ(a.files[i].target, b.files[i].target);
        EXPECT_EQ(a.files[i].nSize, b.files[i].nSize);
        EXPECT_EQ(a.files[i].nCrc, b.files[i].nCrc);
        EXPECT_EQ(a.files[i].backup, b.files[i].backup);
    }
}

TEST(InstallJournal, ReadsBackWhatItWrote) {
    for (bool bRecord : {true, false}) {
        for (bool bCommitMarked : {true, false}) {
            InstallJournal journal = SampleJournal();
            journal.bRecord = bRecord;
            journal.bCommitMarked = bCommitMarked;
            if (!bRecord) journal.section = journal.digest = "";
            InstallJournal back;
            ASSERT_TRUE(ParseJournal(FormatJournal(journal), back));
            ExpectSame(journal, back);
        }
    }
    InstallJournal empty;
    InstallJournal back;
    ASSERT_TRUE(ParseJournal(FormatJournal(empty), back));
    ExpectSame(empty, back);
}

TEST(InstallJournal, OnlyAWholeJournalCounts) {
    const std::string text = FormatJournal(SampleJournal());
    InstallJournal back;
    // Every cut, as a kill or a power cut may leave it.
    for (size_t n = 0; n < text.size(); ++n) {
        EXPECT_FALSE(ParseJournal(text.substr(0, n), back)) << "cut at " << n;
    }
    // Every single changed byte.
    for (size_t i = 0; i < text.size(); ++i) {
        std::string damaged = text;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x20);
        EXPECT_FALSE(ParseJournal(damaged, back)) << "byte " << i;
    }
    // Zeros where the file system had not yet written the data.
    EXPECT_FALSE(ParseJournal(std::string(text.size(), '\0'), back));
    EXPECT_FALSE(ParseJournal(text + text, back));
    EXPECT_TRUE(ParseJournal(text, back));
}

TEST(InstallJournal, FieldsCannotBreakTheLines) {
    const std::string text = FormatJournal(SampleJournal());
    size_t nLines = 0;
    for (char c : text) nLines += c == '\n';
    // First line, record, an aside, a created folder, two folders, three files, end.
    EXPECT_EQ(nLines, 10u);
}

// A journal text with its end line: the count of lines and the CRC-32 of
// their bytes, computed here apart from the writer.
std::string WithEndLine(const std::string& body) {
    size_t nLines = 0;
    for (char c : body) nLines += c == '\n';
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08lX",
                  crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return body + "end\t" + std::to_string(nLines) + "\t" + crc + "\n";
}

TEST(InstallJournal, AnEarlierFormatIsNotTakenForThisOne) {
    // This release's lines under version 1's first line: version 1 listed no
    // backups, so these are not its lines.
    std::string text = FormatJournal(SampleJournal());
    InstallJournal back;
    const size_t nFirst = text.find('\n');
    ASSERT_EQ(text.substr(0, nFirst), "autoupdate-journal 3");
    const std::string lines = text.substr(nFirst, text.rfind("end\t") - nFirst);
    EXPECT_FALSE(ParseJournal(WithEndLine("autoupdate-journal 1" + lines), back));
    // Version 2 has the same lines, written by a release without the commit mark.
    ASSERT_TRUE(ParseJournal(WithEndLine("autoupdate-journal 2" + lines), back));
    EXPECT_FALSE(back.bCommitMarked);
    EXPECT_FALSE(back.bForwardOnly);
    ASSERT_TRUE(ParseJournal(text, back));
    EXPECT_TRUE(back.bCommitMarked);
    EXPECT_FALSE(ParseJournal(WithEndLine("autoupdate-journal 4\nfolder\tx\n"), back));
}

TEST(InstallJournal, ThePreviousReleasesJournalIsReadForItsWayForward) {
    // As the previous release wrote it: record, folders, files without backups.
    const std::string text = WithEndLine(
        "autoupdate-journal 1\nrecord\tcore\t0123456789abcdef0123456789abcdef\nfolder\tdata/deep\n"
        "file\t5\t0A0B0C0D\tb0/f0\tdata/deep/a%09b.txt\nfile\t0\t00000000\tb0/f1\tCorvalindeth.exe\n");
    InstallJournal back;
    ASSERT_TRUE(ParseJournal(text, back));
    EXPECT_TRUE(back.bForwardOnly);
    EXPECT_TRUE(back.bRecord);
    EXPECT_EQ(back.section, "core");
    EXPECT_EQ(back.folders, std::vector<std::string>{"data/deep"});
    EXPECT_TRUE(back.asides.empty());
    EXPECT_TRUE(back.created.empty());
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[0].target, "data/deep/a\tb.txt");
    EXPECT_EQ(back.files[0].nSize, 5u);
    EXPECT_EQ(back.files[0].nCrc, 0x0A0B0C0Du);
    EXPECT_TRUE(back.files[0].backup.empty());
    EXPECT_EQ(FormatJournal(back), text);
    // Version 2's own lines have no place in it.
    for (const char* line : {"aside\tx\ta0\n", "created\tx\n", "file\t0\t00000000\tb0/f0\tx\tb0/k0\n"}) {
        EXPECT_FALSE(ParseJournal(WithEndLine(std::string("autoupdate-journal 1\n") + line), back)) << line;
    }
    // And this release's journal is never read as forward-only.
    ASSERT_TRUE(ParseJournal(FormatJournal(SampleJournal()), back));
    EXPECT_FALSE(back.bForwardOnly);
}

TEST(InstallJournal, TheCapHoldsEveryPackageWithinTheEntryCaps) {
    const uint64_t nCap = JournalByteCap(build_config::kMaxPackageEntries, build_config::kMaxEntryNameBytes);
    EXPECT_LE(nCap, 64ull * 1024 * 1024) << "the reader holds a journal in memory";
    // The worst case a small cap allows: every entry a file below a folder
    // that is new and had a file in its way, every name byte escaped.
    const uint64_t nEntries = 40;
    const uint64_t nNameBytes = 4000;
    InstallJournal journal;
    journal.bRecord = true;
    journal.section = "core";
    journal.digest = std::string(32, 'f');
    const std::string name(nNameBytes / nEntries - 2, '\t');
    for (uint64_t i = 0; i < nEntries; ++i) {
        const std::string folder = name + std::to_string(i % 10);
        const std::string staged = "b" + std::to_string(UINT64_MAX / 64) + "/f" + std::to_string(UINT64_MAX);
        journal.asides.push_back({folder, "a" + std::to_string(UINT64_MAX)});
        journal.created.push_back(folder);
        journal.files.push_back({staged, folder + "/" + name, UINT64_MAX, 0xFFFFFFFF, staged});
    }
    EXPECT_LE(FormatJournal(journal).size(), JournalByteCap(nEntries * 2, nNameBytes * 2));
}

struct ClashCase {
    std::vector<PlannedEntry> entries;
    bool bClash;
};

TEST(InstallPlan, AFileCannotSitWhereAFolderIsNeeded) {
    const std::vector<ClashCase> cases = {
        {{{"a", false}, {"a/b.txt", false}}, true},    {{{"a/b.txt", false}, {"A", false}}, true},
        {{{"a\\b.txt", false}, {"a", false}}, true},   {{{"dir/", true}, {"dir", false}}, true},
        {{{"a", false}, {"ab/c", false}}, false},      {{{"a/b.txt", false}, {"a/", true}, {"a/c.txt", false}}, false},
        {{{"x.txt", false}, {"X.TXT", false}}, false},
    };
    for (const ClashCase& c : cases) {
        std::string clash;
        EXPECT_EQ(HasFileFolderClash(c.entries, &clash), c.bClash) << c.entries[0].target;
    }
}

TEST(InstallPlan, TheLastOfTheSameTargetIsMoved) {
    const std::vector<PlannedEntry> entries = {{"autoupdatecpy.exe", false}, {"dir/", true},
                                               {"AutoUpdateCpy.EXE", false}, {"a/b.txt", false},
                                               {"a\\B.txt", false},          {"dir/", true}};
    EXPECT_EQ(SupersededEntries(entries), (std::vector<bool>{true, false, false, true, false, false}));
    EXPECT_EQ(FoldedTargetName("A\\\\b//C.txt"), "a/b/c.txt");
}

TEST(InstallPlan, SpaceKeepsTheMargin) {
    EXPECT_TRUE(FitsFreeSpace(100, 200, 100));
    EXPECT_FALSE(FitsFreeSpace(101, 200, 100));
    EXPECT_FALSE(FitsFreeSpace(0, 50, 100));
    EXPECT_EQ(SaturatingAdd(UINT64_MAX - 1, 5), UINT64_MAX);
}

TEST(InstallPlan, EachFileIsMovedKeptOrCountedAsDamaged) {
    EXPECT_EQ(DecideFileStep({true, true}), FileStep::kMove);
    EXPECT_EQ(DecideFileStep({false, true}), FileStep::kInPlace);
    EXPECT_EQ(DecideFileStep({true, false}), FileStep::kDamaged);
    EXPECT_EQ(DecideFileStep({false, false}), FileStep::kDamaged);
}

TEST(InstallPlan, PathsWithinWindowsLimits) {
    const std::string segment255(255, 'a');
    const std::string segment256(256, 'a');
    EXPECT_EQ(CheckPathLimits(20, "dir/" + segment255), PathLimit::kFits);
    EXPECT_EQ(CheckPathLimits(20, "dir/" + segment256 + "/x"), PathLimit::kSegmentTooLong);
    // "€" is one UTF-16 unit in three bytes, "😀" two units in four bytes.
    std::string euros;
    for (int i = 0; i < 255; ++i) euros += "\xE2\x82\xAC";
    EXPECT_EQ(CheckPathLimits(20, euros), PathLimit::kFits);
    std::string smileys;
    for (int i = 0; i < 128; ++i) smileys += "\xF0\x9F\x98\x80";
    EXPECT_EQ(CheckPathLimits(20, smileys), PathLimit::kSegmentTooLong);
    EXPECT_EQ(Utf16Units(smileys), 256u);
    // The whole path: folder, then a separator and each segment.
    std::string deep;
    while (kMaxPathUnits - 31 - deep.size() > kMaxSegmentUnits) deep += segment255.substr(0, 199) + "/";
    // Exactly the limit: 30 units of folder, the segments each with its separator.
    const size_t nRoom = kMaxPathUnits - 30 - deep.size() - 1;
    EXPECT_EQ(CheckPathLimits(30, deep + std::string(nRoom, 'x')), PathLimit::kFits);
    EXPECT_EQ(CheckPathLimits(31, deep + std::string(nRoom, 'x')), PathLimit::kPathTooLong);
    EXPECT_EQ(CheckPathLimits(30, "a//b\\\\c/"), PathLimit::kFits);
}

TEST(InstallPlan, ForwardOnlyWhenNoUndoBeganAndEveryFileIsWhole) {
    EXPECT_EQ(DecideDirection(false, true), Direction::kForward);
    EXPECT_EQ(DecideDirection(false, false), Direction::kBack);
    EXPECT_EQ(DecideDirection(true, true), Direction::kBack);
    EXPECT_EQ(DecideDirection(true, false), Direction::kBack);
}

struct CommitCase {
    const char* name;
    CommitFinding found;
    CommitState want;
};

TEST(InstallPlan, FromTheCommitMarkNothingGoesBack) {
    using S = CommitState;
    // marked: the journal's writer marks its commit point; readable: update.ini could be read.
    //                                                          marked mark   record holds  readable undo   staged
    const std::vector<CommitCase> cases = {
        {"marked, the ledger held by another program", {true, true, true, false, false, false, false}, S::kCommitted},
        {"marked, the ledger written, the clean-up left", {true, true, true, true, true, false, false}, S::kCommitted},
        {"marked, no ledger entry to write", {true, true, false, false, true, false, false}, S::kCommitted},
        {"marked, every file moved, no mark yet", {true, false, true, false, true, false, false}, S::kOpen},
        {"marked, no mark, the ledger unreadable", {true, false, true, false, false, false, false}, S::kOpen},
        {"marked, no mark, rolling back", {true, false, true, false, true, true, true}, S::kOpen},
        {"marked, no mark and no entry, every file moved", {true, false, false, false, true, false, false}, S::kOpen},
        {"marked, the mark gone but the ledger holds the entry", {true, false, true, true, true, false, false},
         S::kCommitted},
        // The release before the mark: the ledger is all it has.
        {"unmarked, recorded, files changed since", {false, false, true, true, true, false, false}, S::kCommitted},
        {"unmarked, recorded, a rollback begun in error", {false, false, true, true, true, true, true}, S::kCommitted},
        {"unmarked, not yet recorded", {false, false, true, false, true, false, false}, S::kOpen},
        {"unmarked, the ledger cannot be read", {false, false, true, false, false, false, false}, S::kUnknown},
        {"unmarked, no entry, every file moved", {false, false, false, false, true, false, false}, S::kCommitted},
        {"unmarked, no entry, a file still staged", {false, false, false, false, true, false, true}, S::kOpen},
        {"unmarked, no entry, rolled back but for the clean-up", {false, false, false, false, true, true, false},
         S::kOpen},
        {"unmarked, no entry, a ledger entry of the same name means nothing",
         {false, false, false, true, true, false, true}, S::kOpen},
    };
    for (const CommitCase& c : cases) EXPECT_EQ(DecideCommit(c.found), c.want) << c.name;
}

struct UndoCase {
    const char* name;
    UndoFinding found;
    UndoSteps want;
};

TEST(InstallPlan, EachStepBackLeavesAStateTheRestGoOnFrom) {
    using T = TargetContent;
    //                                                          staged target   listed backup
    //                                                          take-back set-aside stays old-lost
    const std::vector<UndoCase> cases = {
        {"never moved, no old file", {true, T::kNone, false, false}, {false, false, false, false}},
        {"never moved, old file in place", {true, T::kOther, true, false}, {false, false, false, false}},
        {"old file moved aside, new one not yet in", {true, T::kNone, true, true}, {false, false, false, false}},
        {"swapped", {false, T::kNew, true, true}, {true, false, false, false}},
        {"new file where none was", {false, T::kNew, false, false}, {true, false, false, false}},
        {"new file taken back, old one not yet put back", {true, T::kNone, true, true}, {false, false, false, false}},
        {"staging harmed: the target may be the old file", {false, T::kOther, true, false},
         {false, false, false, false}},
        {"staging harmed: the new file stays, its old one is gone", {false, T::kNew, true, false},
         {false, false, true, true}},
        {"target gone", {false, T::kNone, false, false}, {false, false, false, false}},
        {"the old file and its backup both gone", {true, T::kNone, true, false}, {false, false, false, true}},
        // What the client wrote since is never taken for the package's file.
        {"rewritten since the swap", {false, T::kOther, true, true}, {false, true, false, false}},
        {"a new file rewritten since, where none was", {false, T::kOther, false, false}, {false, true, false, false}},
        {"written where the old file was moved aside", {true, T::kOther, true, true}, {false, true, false, false}},
        {"held by another program", {false, T::kUnreadable, true, true}, {false, false, true, false}},
        {"held where the old file was moved aside", {true, T::kUnreadable, true, true}, {false, false, true, false}},
    };
    for (const UndoCase& c : cases) {
        const UndoSteps steps = DecideUndo(c.found);
        EXPECT_EQ(steps.bTakeBackNew, c.want.bTakeBackNew) << c.name;
        EXPECT_EQ(steps.bSetAsideFound, c.want.bSetAsideFound) << c.name;
        EXPECT_EQ(steps.bStays, c.want.bStays) << c.name;
        EXPECT_EQ(steps.bOldLost, c.want.bOldLost) << c.name;
        // Never both: a file is either the package's or someone else's.
        EXPECT_FALSE(steps.bTakeBackNew && steps.bSetAsideFound) << c.name;
    }
}

TEST(InstallPlan, AnOldFileGoesBackOnlyToAFreePlace) {
    EXPECT_EQ(DecideOldFile(false, true), OldFileStep::kNone);
    EXPECT_EQ(DecideOldFile(false, false), OldFileStep::kNone);
    EXPECT_EQ(DecideOldFile(true, true), OldFileStep::kPutBack);
    // A file that could not be taken back, or a folder that holds the
    // client's own files: the old one is set aside, never over it.
    EXPECT_EQ(DecideOldFile(true, false), OldFileStep::kSetAside);
}

// An ordinal comparison that ignores case the way the system's does, over
// ASCII and the Latin-1 letters: each unit's one-unit upper case.
char16_t LatinUpper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    return c;
}

int CompareLatin(char16_t a, char16_t b) { return static_cast<int>(LatinUpper(a)) - static_cast<int>(LatinUpper(b)); }

const NameFold& LatinFold() {
    static const std::vector<char16_t> table = BuildFoldTable(CompareLatin);
    static const NameFold fold(&table);
    return fold;
}

TEST(NameFold, NamesAreOneWhenEveryUnitFoldsAlike) {
    const NameFold& fold = LatinFold();
    const NameFold ascii;
    struct Case {
        const char* a;
        const char* b;
        bool bSameLatin;
        bool bSameAscii;
    };
    const std::vector<Case> cases = {
        {"d/\xC3\x84.txt", "d/\xC3\xA4.txt", true, false},   // Ä and ä
        {"D\\\xC3\x84.TXT", "d//\xC3\xA4.txt/", true, false},
        {"STRASSE", "stra\xC3\x9F" "e", false, false},       // ß has no one-unit upper case
        {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E", true, true},
        {"Readme.TXT", "readme.txt", true, true},
        {"\xC3\xB7", "\xC3\x97", false, false},              // ÷ and × are no letters
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87", true, true},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true, true},  // a surrogate pair
        {"a\xFF", "a\xEF\xBF\xBD", true, true},             // an invalid byte reads as U+FFFD
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fold.Same(c.a, c.b), c.bSameLatin) << c.a << " / " << c.b;
        EXPECT_EQ(ascii.Same(c.a, c.b), c.bSameAscii) << c.a << " / " << c.b;
    }
    // Every unit folds to the smallest of its class, and the classes are the comparison's.
    EXPECT_EQ(fold.Unit(u'a'), u'A');
    EXPECT_EQ(fold.Unit(0xE4), 0xC4);
    EXPECT_EQ(fold.Unit(0xDF), 0xDF);
    for (unsigned u = 0; u < kFoldTableUnits; ++u) {
        const char16_t unit = static_cast<char16_t>(u);
        ASSERT_EQ(CompareLatin(unit, fold.Unit(unit)), 0) << u;
        ASSERT_LE(fold.Unit(unit), unit) << u;
    }
}

TEST(NameFold, TheLaterOfTwoFoldedNamesIsMovedAndTheyClashAsOne) {
    const NameFold& fold = LatinFold();
    const std::vector<PlannedEntry> entries = {
        {"d/\xC3\x84.txt", false}, {"d/\xC3\xA4.txt", false}, {"STRASSE", false}, {"stra\xC3\x9F" "e", false}};
    EXPECT_EQ(SupersededEntries(entries, fold), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(SupersededEntries(entries), (std::vector<bool>{false, false, false, false}));
    std::string clash;
    EXPECT_TRUE(HasFileFolderClash({{"\xC3\x84", false}, {"\xC3\xA4/x.txt", false}}, &clash, fold));
    EXPECT_EQ(clash, "\xC3\x84");
    EXPECT_FALSE(HasFileFolderClash({{"\xC3\x84", false}, {"\xC3\xA4/x.txt", false}}, &clash));
}

#if defined(_WIN32)
// The system's own fold, as NTFS and Wine compare names.
TEST(NameFold, TheSystemsFoldIsCompareStringOrdinal) {
    const NameFold& fold = WindowsNameFold();
    EXPECT_TRUE(fold.Same("d/\xC3\x84.txt", "D/\xC3\xA4.TXT"));
    EXPECT_FALSE(fold.Same("STRASSE", "stra\xC3\x9F" "e"));
    for (unsigned u = 0; u < kFoldTableUnits; ++u) {
        const wchar_t a = static_cast<wchar_t>(u);
        const wchar_t b = static_cast<wchar_t>(fold.Unit(static_cast<char16_t>(u)));
        const int nResult = ::CompareStringOrdinal(&a, 1, &b, 1, TRUE);
        if (nResult != 0) {
            ASSERT_EQ(nResult, CSTR_EQUAL) << u;
        }
    }
}
#endif

TEST(LoggedName, ALongNameKeepsItsEnds) {
    EXPECT_EQ(ShortenedForLog("short.txt"), "short.txt");
    const std::string name = std::string(300, 'a') + "/" + std::string(300, 'b') + ": not moved (Win32 error 32)";
    const std::string shortened = ShortenedForLog(name);
    EXPECT_LE(shortened.size(), kMaxLoggedNameBytes);
    EXPECT_EQ(shortened.substr(0, 10), std::string(10, 'a'));
    EXPECT_NE(shortened.find("..."), std::string::npos);
    EXPECT_EQ(shortened.substr(shortened.size() - 28), name.substr(name.size() - 28));
    // Never a cut inside a character.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xE6\x95\xB0";
    const std::string cut = ShortenedForLog(wide, 100);
    EXPECT_LE(cut.size(), 100u);
    EXPECT_EQ((cut.size() - 3) % 3, 0u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE6\x95\xB0");
}

struct RecoveryCase {
    const char* name;
    InstallLeftovers found;
    RecoveryPlan want;
};

TEST(InstallPlan, RecoveryResolvesAWholeJournalAndKeepsEveryOther) {
    using J = JournalState;
    using A = JournalAction;
    using S = StagingAction;
    //                          journal       tmp    staging copy   temp.zip   journal      staging      tmp copy zip
    const std::vector<RecoveryCase> cases = {
        {"nothing", {J::kNone, false, false, false, false}, {A::kNone, S::kNone, false, false, false}},
        {"whole journal", {J::kWhole, false, true, true, true}, {A::kResolve, S::kNone, false, true, true}},
        {"journal in use", {J::kUnreadable, true, true, false, true}, {A::kWait, S::kNone, true, false, true}},
        {"journal damaged", {J::kDamaged, false, true, false, false}, {A::kSetAside, S::kNone, false, false, false}},
        {"staging only", {J::kNone, true, true, false, true}, {A::kNone, S::kDiscard, true, false, true}},
        {"temp.zip only", {J::kNone, false, false, false, true}, {A::kNone, S::kNone, false, false, true}},
        //                                                                              backups commit mark
        {"staging with backups, the journal deleted", {J::kNone, false, true, false, false, true, false},
         {A::kNone, S::kKeep, false, false, false}},
        {"staging with backups, committed", {J::kNone, false, true, false, false, true, true},
         {A::kNone, S::kDiscard, false, false, false}},
        {"staging with backups and a journal", {J::kWhole, false, true, false, false, true, false},
         {A::kResolve, S::kNone, false, false, false}},
    };
    for (const RecoveryCase& c : cases) {
        const RecoveryPlan plan = PlanRecovery(c.found);
        EXPECT_EQ(plan.journal, c.want.journal) << c.name;
        EXPECT_EQ(plan.staging, c.want.staging) << c.name;
        EXPECT_EQ(plan.bRemoveJournalTemp, c.want.bRemoveJournalTemp) << c.name;
        EXPECT_EQ(plan.bRemoveLedgerCopy, c.want.bRemoveLedgerCopy) << c.name;
        EXPECT_EQ(plan.bRemoveTempPackage, c.want.bRemoveTempPackage) << c.name;
        // Backups are never discarded unless committed; a journal's staging
        // folder is its own.
        if (c.found.bStagingBackups && !c.found.bStagingCommitMark) {
            EXPECT_NE(plan.staging, S::kDiscard) << c.name;
        }
        // The staging folder of any journal holds its backups: never discarded.
        if (c.found.journal != J::kNone) {
            EXPECT_NE(plan.staging, S::kDiscard) << c.name;
        }
    }
}

TEST(EntryNames, TheInstallationsOwnNamesAreReserved) {
    for (const char* name : {"~autoupdate.staging/f0", "~AutoUpdate.Staging\\x", "~autoupdate.journal",
                             "~AUTOUPDATE.JOURNAL.TMP", "update.ini.new", "Update.INI.New/x", "update.ini",
                             "temp.zip", "~autoupdate.lock", "~AutoUpdate.LOCK/x", "~AUTOU~1.LOC",
                             "~autoupdate.set-aside-20261216-141503/old/cfg", "~AUTOUPDATE.SET-ASIDE-x", "~AUTOU~2.SET",
                             "~autoupdate.damaged-20261216-141503"}) {
        EXPECT_TRUE(IsReservedEntryName(name)) << name;
    }
    for (const char* name : {"data/update.ini", "data/~autoupdate.journal", "~autoupdate.stagingx",
                             "autoupdate.journal", "data/~autoupdate.lock", "~autoupdate.lockx",
                             "~autoupdate.set-asid"}) {
        EXPECT_FALSE(IsReservedEntryName(name)) << name;
    }
    // Under a fold that takes a letter beyond ASCII for an ASCII one, the
    // name it spells is reserved too ("ı" as "i" here, as a file system might).
    static const std::vector<char16_t> table = BuildFoldTable([](char16_t a, char16_t b) {
        const auto up = [](char16_t c) { return c == 0x131 ? u'I' : LatinUpper(c); };
        return static_cast<int>(up(a)) - static_cast<int>(up(b));
    });
    const NameFold dotless(&table);
    EXPECT_TRUE(IsReservedEntryName("update.\xC4\xB1ni", dotless));
    EXPECT_FALSE(IsReservedEntryName("update.\xC4\xB1ni"));
    EXPECT_TRUE(IsReservedEntryName("~autoupdate.set-\xC3\x84side-x", LatinFold()) ==
                IsReservedEntryName("~autoupdate.set-\xC3\xA4side-x", LatinFold()));
}

}  // namespace
