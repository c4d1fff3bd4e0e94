// The publisher's plain logic: the DOS stamp, which files a package takes,
// the credentials file's text, the package-name rule, the key file, and the
// scan of archives the tool itself writes.
#include <gtest/gtest.h>

#include "publish/CredentialsFile.h"
#include "publish/PackageBuild.h"
#include "publish/PackageScan.h"
#include "publish/PackageSigning.h"
#include "publish/PackageVerdict.h"

namespace {

// A DOS date packs years since 1980, month and day as year << 9 | month << 5 | day, and a time
// packs hour << 11 | minute << 5 | seconds / 2. So 59 seconds are stored as 29.
TEST(DosStamp, WallClockFieldsReadAsUtc) {
    struct Case {
        // Seconds since 1970. The year field has 7 bits, 1980 to 2107; times outside are moved to
        // the nearest end, not wrapped.
        int64_t nSeconds;
        uint16_t nDate;
        uint16_t nTime;
    };
    // The second and third cases are 86401 seconds apart: one to midnight, and a whole 29
    // February.
    const Case cases[] = {
        {946684800, (20 << 9) | (1 << 5) | 1, 0},                            // 2000-01-01 00:00:00
        {951782399, (20 << 9) | (2 << 5) | 28, (23 << 11) | (59 << 5) | 29},  // 2000-02-28 23:59:59, seconds in twos
        {951868800, (20 << 9) | (3 << 5) | 1, 0},                            // 2000-03-01: 2000 is a leap year
        {0, (0 << 9) | (1 << 5) | 1, 0},                                     // before 1980: its first day
        {int64_t(1) << 40, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // past 2107: its last second
    };
    for (const Case& c : cases) {
        const DosStamp stamp = DosStampOf(c.nSeconds);
        EXPECT_EQ(stamp.nDate, c.nDate) << c.nSeconds;
        EXPECT_EQ(stamp.nTime, c.nTime) << c.nSeconds;
    }
}

// Files are matched by folded name and then by content.
TEST(PackageFiles, NewOrChangedAndLeftBehindUnderTheFold) {
    // "Docs/Read.TXT" and "docs/read.txt" fold to one name with equal content, so the file is
    // neither changed nor left behind. b.txt is new, and gone.txt has no partner in the new list.
    const std::vector<PackFile> oldFiles = {{"a.txt", "1"}, {"Docs/Read.TXT", "r"}, {"gone.txt", "g"}};
    const std::vector<PackFile> newFiles = {{"a.txt", "1"}, {"docs/read.txt", "r"}, {"b.txt", "b"}};
    const NameFold fold;
    const std::vector<PackFile> changed = ChangedFiles(newFiles, oldFiles, fold);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].name, "b.txt");
    EXPECT_EQ(FilesLeftBehind(newFiles, oldFiles, fold), std::vector<std::string>{"gone.txt"});
    // Against an empty old list all three files count as new.
    EXPECT_EQ(ChangedFiles(newFiles, {}, fold).size(), 3u);
}

TEST(Credentials, TheUpdatersFormWithZerosFillingTheLastBlock) {
    std::string key;
    // 32 digits become the 16 raw bytes that are passed on as the key below.
    ASSERT_TRUE(ParseHexBytes("00112233445566778899aabbccddeeff", 16, key));
    // The same file the tests' own writer makes with OpenSSL's command line.
    EXPECT_EQ(CredentialsIniText("kb7-app&key=1", "s3cret-sign", reinterpret_cast<const unsigned char*>(key.data())),
              "[main]\r\nadk=00112233445566778899aabbccddeeff\r\n[msg]\r\nadkv1=6149cbeef21ba63a90305c09ff853fe6\r\n"
              "ads=b96e16c076c627bef7bdda8339900821\r\n");
    // An empty result means no problem. The longest allowed text passes and one byte more does
    // not.
    EXPECT_TRUE(CredentialProblem(std::string(kMaxCredentialBytes, 'x')).empty());
    EXPECT_FALSE(CredentialProblem(std::string(kMaxCredentialBytes + 1, 'x')).empty());
    EXPECT_FALSE(CredentialProblem("").empty());
    // The explicit length keeps the zero byte in the string; without it the text would end at "a".
    EXPECT_FALSE(CredentialProblem(std::string("a\0b", 3)).empty());
    EXPECT_FALSE(ParseHexBytes("0011", 16, key));
    // The right length of 32, so it is the "g" that fails.
    EXPECT_FALSE(ParseHexBytes(std::string(31, '0') + "g", 16, key));
}

TEST(PackageName, WhatTheLedgerRecordsAsItStands) {
    for (const char* lpGood : {"core", "patch-3", "Core.2"}) EXPECT_EQ(PackageNameProblem(lpGood), "") << lpGood;
    // A dot alone is allowed, as "Core.2" shows, yet "x.zip" is refused. The last name holds a
    // letter outside ASCII, in UTF-8.
    for (const char* lpBad : {"", "a_b", "a b", "x.zip", "[x]", "caf\xC3\xA9"}) {
        EXPECT_NE(PackageNameProblem(lpBad), "") << lpBad;
    }
}

TEST(KeyFile, SixtyFourDigitsAroundWhiteSpace) {
    std::string key;
    const std::string digits(64, 'a');
    // White space around the digits is ignored on reading; PrivateKeyFileText writes the digits
    // with a single newline.
    EXPECT_TRUE(ParsePrivateKeyFile(digits + "\n", key));
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(PrivateKeyFileText(key), digits + "\n");
    EXPECT_TRUE(ParsePrivateKeyFile("  " + digits + "\r\n", key));
    // 62 digits, one byte short of the 32 a key needs.
    EXPECT_FALSE(ParsePrivateKeyFile(digits.substr(2), key));
    EXPECT_FALSE(ParsePrivateKeyFile("", key));
}

// Small limits, so that an archive of five entries is already over the count.
PackageScanLimits Limits() {
    PackageScanLimits limits;
    limits.nMaxPackageBytes = 1 << 20;
    limits.nMaxEntries = 4;
    limits.nMaxNameBytes = 64;
    return limits;
}

// The fixed stamp gives the same files the same bytes each time. An empty result is BuildArchive's
// failure, reported with its error text.
std::string Archive(const std::vector<PackFile>& files) {
    std::string error;
    const std::string bytes = BuildArchive(files, DosStampOf(0), error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

TEST(PackageScan, OwnArchivesAgainstTheRules) {
    const NameFold fold;
    const PackageScan plain = ScanPackage(Archive({{"b.txt", "b"}, {"a/c.txt", "c"}}), fold, Limits());
    EXPECT_TRUE(plain.refusals.empty());
    EXPECT_TRUE(plain.drops.empty());
    EXPECT_EQ(plain.targets, (std::vector<std::string>{"a/c.txt", "b.txt"}));  // in name order

    // One path cannot be both a file and a folder, so the archive is refused and the file's entry
    // named.
    const PackageScan clash = ScanPackage(Archive({{"a", "file"}, {"a/b.txt", "x"}}), fold, Limits());
    ASSERT_EQ(clash.refusals.size(), 1u);
    EXPECT_EQ(clash.refusals[0].entry, "a");

    // Two names with one fold: the later entry is kept and the earlier dropped, without a refusal.
    const PackageScan folded = ScanPackage(Archive({{"A.txt", "1"}, {"a.txt", "2"}}), fold, Limits());
    ASSERT_EQ(folded.drops.size(), 1u);
    EXPECT_EQ(folded.drops[0].entry, "A.txt");
    EXPECT_EQ(folded.targets, std::vector<std::string>{"a.txt"});

    const PackageScan many = ScanPackage(Archive({{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}}), fold,
                                         Limits());
    // A single refusal for the archive as a whole, told by its text.
    ASSERT_EQ(many.refusals.size(), 1u);
    EXPECT_NE(many.refusals[0].rule.find("entries"), std::string::npos);

    const std::string inner = Archive({{"in/x.txt", "x"}});
    // An archive inside is opened and its files become targets in place of its own name.
    // "junk.zip.txt" has .zip in its name but no archive in it, and is dropped.
    const PackageScan nested = ScanPackage(Archive({{"skin.zip", inner}, {"junk.zip.txt", "no archive"}}), fold,
                                           Limits());
    EXPECT_TRUE(nested.refusals.empty());
    EXPECT_EQ(nested.targets, std::vector<std::string>{"in/x.txt"});
    ASSERT_EQ(nested.drops.size(), 1u);
    EXPECT_EQ(nested.drops[0].entry, "junk.zip.txt");

    // The updater's own program is given another target name, and a note tells of it.
    const PackageScan updater = ScanPackage(Archive({{"AutoUpdate.exe", "u"}}), fold, Limits());
    EXPECT_EQ(updater.targets, std::vector<std::string>{"autoupdatecpy.exe"});
    EXPECT_EQ(updater.notes.size(), 1u);

    // Bytes that are no archive give a refusal, not an empty scan that would look like a good one.
    EXPECT_EQ(ScanPackage("no archive at all", fold, Limits()).refusals.size(), 1u);
}

TEST(PackageSigning, TheCommentIsReplacedAndTheUnsignedArchiveKept) {
    std::string privateKey(32, '\x07');
    const std::string archive = Archive({{"a.txt", "a"}});
    std::string signedOnce;
    std::string signedTwice;
    std::string error;
    ASSERT_TRUE(SignArchive(archive, "core", privateKey, signedOnce, error)) << error;
    // Signing what is already signed must give the same bytes: the old comment is replaced, not
    // added to, and the signature depends on nothing but its input.
    ASSERT_TRUE(SignArchive(signedOnce, "core", privateKey, signedTwice, error)) << error;
    EXPECT_EQ(signedOnce, signedTwice);
    std::string unsignedBytes;
    ASSERT_TRUE(UnsignedArchiveOf(signedOnce, unsignedBytes));
    EXPECT_EQ(unsignedBytes, archive);
    std::string description;
    const std::vector<std::string> keys = {PublicKeyOf(privateKey)};
    EXPECT_TRUE(CheckSignature(signedOnce, "core", keys, description)) << description;
    // The package name is part of what is signed, so a good signature does not hold under another
    // name.
    EXPECT_FALSE(CheckSignature(signedOnce, "core2", keys, description));
    // An archive without a signature fails the check.
    EXPECT_FALSE(CheckSignature(archive, "core", keys, description));
    // A byte past the archive's end makes signing fail.
    EXPECT_FALSE(SignArchive(signedOnce + "x", "core", privateKey, signedTwice, error));
}

}  // namespace
