// The staged installation's decisions over plain data: the journal text read
// back whole or refused, package entries that clash or supersede, the space
// rule, and what a run does with what an interrupted one left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/InstallJournal.h"
#include "install/InstallPlan.h"
#include "install/PackageEntryName.h"

namespace {

InstallJournal SampleJournal() {
    InstallJournal journal;
    journal.bRecord = true;
    journal.section = "core";
    journal.digest = "0123456789abcdef0123456789abcdef";
    journal.folders = {"empty", "data/deep"};
    journal.files = {{"f0", "Corvalindeth.exe", 123456, 0xDEADBEEF},
                     {"f1", "数据/说明 with spaces.txt", 0, 0},
                     {"f2", "odd\tname%41\nline", UINT64_MAX, 1}};
    return journal;
}

void ExpectSame(const InstallJournal& a, const InstallJournal& b) {
    EXPECT_EQ(a.bRecord, b.bRecord);
    EXPECT_EQ(a.section, b.section);
    EXPECT_EQ(a.digest, b.digest);
    EXPECT_EQ(a.folders, b.folders);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t i = 0; i < a.files.size(); ++i) {
        EXPECT_EQ(a.files[i].staged, b.files[i].staged);
        EXPECT_EQ(a.files[i].target, b.files[i].target);
        EXPECT_EQ(a.files[i].nSize, b.files[i].nSize);
        EXPECT_EQ(a.files[i].nCrc, b.files[i].nCrc);
    }
}

TEST(InstallJournal, ReadsBackWhatItWrote) {
    for (bool bRecord : {true, false}) {
        InstallJournal journal = SampleJournal();
        journal.bRecord = bRecord;
        // Section and digest belong to the record, so they are cleared with it; otherwise the
        // comparison would expect values that a journal without a record need not carry.
        if (!bRecord) journal.section = journal.digest = "";
        InstallJournal back;
        ASSERT_TRUE(ParseJournal(FormatJournal(journal), back));
        ExpectSame(journal, back);
    }
    // A journal with nothing to do is still a valid one and must not be mistaken for a damaged
    // one.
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
        // Flips one bit, so the byte always differs: a tab (0x09) becomes ")", a newline (0x0A)
        // becomes "*", and a letter changes its case. Bytes of the end line are changed too, so a
        // checksum letter in the wrong case is refused as well.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x20);
        EXPECT_FALSE(ParseJournal(damaged, back)) << "byte " << i;
    }
    // Zeros where the file system had not yet written the data.
    EXPECT_FALSE(ParseJournal(std::string(text.size(), '\0'), back));
    // Nothing may follow the end line, not even a second whole journal.
    EXPECT_FALSE(ParseJournal(text + text, back));
    // Shows that the refusals above came from the damage and not from the sample.
    EXPECT_TRUE(ParseJournal(text, back));
}

TEST(InstallJournal, FieldsCannotBreakTheLines) {
    const std::string text = FormatJournal(SampleJournal());
    size_t nLines = 0;
    for (char c : text) nLines += c == '\n';
    // First line, record, two folders, three files, end.
    EXPECT_EQ(nLines, 8u);
}

// The flag in each entry tells a folder entry from a file.
struct ClashCase {
    std::vector<PlannedEntry> entries;
    bool bClash;
};

TEST(InstallPlan, AFileCannotSitWhereAFolderIsNeeded) {
    // Clashes are found in either order, regardless of letter case and of the kind of slash, and
    // also between a folder entry and a file of the same name. "a" and "ab/c" share only letters,
    // not a path segment. The same file twice is no clash; the later one supersedes the earlier.
    const std::vector<ClashCase> cases = {
        {{{"a", false}, {"a/b.txt", false}}, true},    {{{"a/b.txt", false}, {"A", false}}, true},
        {{{"a\\b.txt", false}, {"a", false}}, true},   {{{"dir/", true}, {"dir", false}}, true},
        {{{"a", false}, {"ab/c", false}}, false},      {{{"a/b.txt", false}, {"a/", true}, {"a/c.txt", false}}, false},
        {{{"x.txt", false}, {"X.TXT", false}}, false},
    };
    for (const ClashCase& c : cases) {
        std::string clash;
        // The name of the clashing entry is asked for but not compared; only the verdict counts
        // here.
        EXPECT_EQ(HasFileFolderClash(c.entries, &clash), c.bClash) << c.entries[0].target;
    }
}

TEST(InstallPlan, TheLastOfTheSameTargetIsMoved) {
    const std::vector<PlannedEntry> entries = {{"autoupdatecpy.exe", false}, {"dir/", true},
                                               {"AutoUpdateCpy.EXE", false}, {"a/b.txt", false},
                                               {"a\\B.txt", false},          {"dir/", true}};
    // Entry 0 gives way to 2, and 3 to 4, since the names are equal once folded. The repeated
    // folder entries 1 and 5 are both kept.
    EXPECT_EQ(SupersededEntries(entries), (std::vector<bool>{true, false, false, true, false, false}));
    // Folding lowers the case, turns backslashes into slashes and joins repeated separators.
    EXPECT_EQ(FoldedTargetName("A\\\\b//C.txt"), "a/b/c.txt");
}

TEST(InstallPlan, SpaceKeepsTheMargin) {
    // The arguments are the need, the free space and the margin: 100 + 100 just fits into 200, 101
    // + 100 does not.
    EXPECT_TRUE(FitsFreeSpace(100, 200, 100));
    EXPECT_FALSE(FitsFreeSpace(101, 200, 100));
    // Less is free than the margin alone. An unsigned 50 - 100 would wrap to a huge value and
    // wrongly pass.
    EXPECT_FALSE(FitsFreeSpace(0, 50, 100));
    // Plain addition would wrap round to 3 here and make an enormous package look tiny.
    EXPECT_EQ(SaturatingAdd(UINT64_MAX - 1, 5), UINT64_MAX);
}

TEST(InstallPlan, EachFileIsMovedKeptOrCountedAsDamaged) {
    // The second flag alone decides about damage; the first only chooses between moving the file
    // and leaving it where it is.
    EXPECT_EQ(DecideFileStep({true, true}), FileStep::kMove);
    EXPECT_EQ(DecideFileStep({false, true}), FileStep::kInPlace);
    EXPECT_EQ(DecideFileStep({true, false}), FileStep::kDamaged);
    EXPECT_EQ(DecideFileStep({false, false}), FileStep::kDamaged);
}

// Pairs what an interrupted run left behind with the steps expected from the next one.
struct RecoveryCase {
    const char* name;
    InstallLeftovers found;
    RecoveryPlan want;
};

TEST(InstallPlan, RecoveryFinishesAWholeJournalAndDiscardsTheRest) {
    //                          journal whole  tmp   staging copy  temp.zip
    const std::vector<RecoveryCase> cases = {
        {"nothing", {false, false, false, false, false, false}, {false, false, false, false, false, false}},
        {"whole journal", {true, true, false, true, true, true}, {true, false, false, false, true, true}},
        {"journal cut short", {true, false, false, true, false, false}, {false, true, true, false, false, false}},
        {"staging only", {false, false, true, true, false, true}, {false, false, true, true, false, true}},
        {"temp.zip only", {false, false, false, false, false, true}, {false, false, false, false, false, true}},
    };
    for (const RecoveryCase& c : cases) {
        const RecoveryPlan plan = PlanRecovery(c.found);
        EXPECT_EQ(plan.bRollForward, c.want.bRollForward) << c.name;
        EXPECT_EQ(plan.bRemoveJournal, c.want.bRemoveJournal) << c.name;
        EXPECT_EQ(plan.bDiscardStaging, c.want.bDiscardStaging) << c.name;
        EXPECT_EQ(plan.bRemoveJournalTemp, c.want.bRemoveJournalTemp) << c.name;
        EXPECT_EQ(plan.bRemoveLedgerCopy, c.want.bRemoveLedgerCopy) << c.name;
        EXPECT_EQ(plan.bRemoveTempPackage, c.want.bRemoveTempPackage) << c.name;
    }
}

TEST(EntryNames, TheInstallationsOwnNamesAreReserved) {
    // The first segment decides, in any letter case and with either slash, so names below a
    // reserved one are reserved as well.
    for (const char* name : {"~autoupdate.staging/f0", "~AutoUpdate.Staging\\x", "~autoupdate.journal",
                             "~AUTOUPDATE.JOURNAL.TMP", "update.ini.new", "Update.INI.New/x", "update.ini",
                             "temp.zip"}) {
        EXPECT_TRUE(IsReservedEntryName(name)) << name;
    }
    // The same names deeper in the client folder are free, as are names that merely begin with a
    // reserved one or lack its tilde.
    for (const char* name :
         {"data/update.ini", "data/~autoupdate.journal", "~autoupdate.stagingx", "autoupdate.journal"}) {
        EXPECT_FALSE(IsReservedEntryName(name)) << name;
    }
}

}  // namespace
