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
#include "commit/InstallJournal.h"
#include "commit/InstallPlan.h"
#include "base/LoggedName.h"
#include "unpack/PackageEntryName.h"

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
        InstallJournal journal = SampleJournal();
        journal.bRecord = bRecord;
        if (!bRecord) journal.section = journal.digest = "";
        InstallJournal back;
        ASSERT_TRUE(ParseJournal(FormatJournal(journal), back));
        ExpectSame(journal, back);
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
    // Version 2's lines under version 1's first line: version 1 listed no
    // backups, so these are not its lines.
    std::string text = FormatJournal(SampleJournal());
    InstallJournal back;
    const size_t nFirst = text.find('\n');
    ASSERT_EQ(text.substr(0, nFirst), "autoupdate-journal 2");
    EXPECT_FALSE(ParseJournal(WithEndLine("autoupdate-journal 1" + text.substr(nFirst, text.rfind("end\t") - nFirst)),
                              back));
    EXPECT_FALSE(ParseJournal(WithEndLine("autoupdate-journal 3\nfolder\tx\n"), back));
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
    bool bCommitted;
};

TEST(InstallPlan, PastTheLedgerWriteNothingGoesBack) {
    //                                                  record ledger mark  staged
    const std::vector<CommitCase> cases = {
        {"recorded, files since changed by the client", {true, true, false, false}, true},
        {"recorded, a rollback begun in error", {true, true, true, true}, true},
        {"recorded, a file still staged", {true, true, false, true}, true},
        {"not yet recorded, every file moved", {true, false, false, false}, false},
        {"not yet recorded, rolling back", {true, false, true, true}, false},
        {"no entry, every file moved", {false, false, false, false}, true},
        {"no entry, a file still staged", {false, false, false, true}, false},
        {"no entry, rolling back", {false, false, true, true}, false},
        {"no entry, rolled back but for the clean-up", {false, false, true, false}, false},
        {"no entry, a ledger entry of the same name means nothing", {false, true, false, true}, false},
    };
    for (const CommitCase& c : cases) EXPECT_EQ(IsCommitted(c.found), c.bCommitted) << c.name;
}

struct UndoCase {
    const char* name;
    UndoFinding found;
    bool bTakeBackNew;
    bool bPutBackOld;
};

TEST(InstallPlan, EachStepBackLeavesAStateTheRestGoOnFrom) {
    //                                                 staged target listed backup
    const std::vector<UndoCase> cases = {
        {"never moved, no old file", {true, false, false, false}, false, false},
        {"never moved, old file in place", {true, true, true, false}, false, false},
        {"old file moved aside, new one not yet in", {true, false, true, true}, false, true},
        {"swapped", {false, true, true, true}, true, true},
        {"new file where none was", {false, true, false, false}, true, false},
        {"new file taken back, old one not yet put back", {true, false, true, true}, false, true},
        {"staging harmed: the target may be the old file", {false, true, true, false}, false, false},
        {"target gone", {false, false, false, false}, false, false},
    };
    for (const UndoCase& c : cases) {
        const UndoSteps steps = DecideUndo(c.found);
        EXPECT_EQ(steps.bTakeBackNew, c.bTakeBackNew) << c.name;
        EXPECT_EQ(steps.bPutBackOld, c.bPutBackOld) << c.name;
    }
}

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
    //                          journal       tmp    staging copy   temp.zip
    const std::vector<RecoveryCase> cases = {
        {"nothing", {J::kNone, false, false, false, false}, {false, false, false, false, false, false, false}},
        {"whole journal", {J::kWhole, false, true, true, true}, {true, false, false, false, false, true, true}},
        {"journal in use", {J::kUnreadable, true, true, false, true}, {false, true, false, false, true, false, true}},
        {"journal damaged", {J::kDamaged, false, true, false, false}, {false, false, true, false, false, false, false}},
        {"staging only", {J::kNone, true, true, false, true}, {false, false, false, true, true, false, true}},
        {"temp.zip only", {J::kNone, false, false, false, true}, {false, false, false, false, false, false, true}},
    };
    for (const RecoveryCase& c : cases) {
        const RecoveryPlan plan = PlanRecovery(c.found);
        EXPECT_EQ(plan.bResolve, c.want.bResolve) << c.name;
        EXPECT_EQ(plan.bWait, c.want.bWait) << c.name;
        EXPECT_EQ(plan.bSetAside, c.want.bSetAside) << c.name;
        EXPECT_EQ(plan.bDiscardStaging, c.want.bDiscardStaging) << c.name;
        EXPECT_EQ(plan.bRemoveJournalTemp, c.want.bRemoveJournalTemp) << c.name;
        EXPECT_EQ(plan.bRemoveLedgerCopy, c.want.bRemoveLedgerCopy) << c.name;
        EXPECT_EQ(plan.bRemoveTempPackage, c.want.bRemoveTempPackage) << c.name;
        // The staging folder of any journal holds its backups: never discarded.
        if (c.found.journal != J::kNone) {
            EXPECT_FALSE(plan.bDiscardStaging) << c.name;
        }
    }
}

TEST(EntryNames, TheInstallationsOwnNamesAreReserved) {
    for (const char* name : {"~autoupdate.staging/f0", "~AutoUpdate.Staging\\x", "~autoupdate.journal",
                             "~AUTOUPDATE.JOURNAL.TMP", "update.ini.new", "Update.INI.New/x", "update.ini",
                             "temp.zip"}) {
        EXPECT_TRUE(IsReservedEntryName(name)) << name;
    }
    for (const char* name :
         {"data/update.ini", "data/~autoupdate.journal", "~autoupdate.stagingx", "autoupdate.journal"}) {
        EXPECT_FALSE(IsReservedEntryName(name)) << name;
    }
}

}  // namespace
