// The name rules of package installation over plain data: which entry names
// may be written, the updater's own name, and when a download's digest counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PackagePipeline.h"
#include "unpack/PackageEntryName.h"
#include "fetch/PackageDigest.h"
#include "ledger/PackageLimits.h"

namespace {

// One row of the name table: an entry name as an archive would carry it, and the answer
// IsSafeEntryName must give for it.
struct NameCase {
    const char* name;
    bool safe;
};

// The rows sit in pairs on both sides of each rule. A device name counts only as the whole part
// before the first dot, so "console.txt", "com10" and "lpt" pass while "nul.d/x" fails, even
// though the device is named by a folder. A space before the dot does not hide the device ("AUX
// .txt"), and a superscript one, the UTF-8 bytes C2 B9, counts as a digit after "lpt".
TEST(EntryNames, OnlyNamesThatStayBelowTheTargetAndNameNoDeviceAreWritten) {
    // Dots are refused only when they are a whole path part: "..a" and "b..c" pass, "." and ".."
    // do not. A doubled or closing separator is accepted, a leading one is not. A colon is refused
    // anywhere, which covers both the drive in "C:a.txt" and the stream in "a.txt::$DATA".
    const std::vector<NameCase> cases = {
        {"a.txt", true},
        {"dir/sub/a.txt", true},
        {"dir\\sub\\a.txt", true},
        {"dir/", true},
        {"dir//a.txt", true},
        {"..a/b..c/.hidden", true},
        {"console.txt", true},
        {"com10", true},
        {"lpt", true},
        {"nul.d/x", false},
        {"dir/../a.txt", false},
        {"dir/./a.txt", false},
        {"/a.txt", false},
        {"\\a.txt", false},
        {"C:a.txt", false},
        {"a.txt::$DATA", false},
        {"COM0", false},
        {"lpt\xC2\xB9.log", false},
        {"CONOUT$", false},
        {"AUX .txt", false},
        {"a?.txt", false},
        {"a\x01.txt", false},
        {"", false},
        {"/", false},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the quotes in the message make an
    // empty name or a stray space visible.
    for (const NameCase& c : cases) {
        EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << "\"" << c.name << "\"";
    }
}

// The match covers the whole name and ignores letter case, but the new name is returned in lower
// case whatever the entry's spelling was. Any other name comes back unchanged, its capitals
// included.
TEST(EntryNames, OnlyTheUpdaterAtTheRootIsRenamed) {
    EXPECT_EQ(PackageEntryTargetName("autoupdate.exe"), "autoupdatecpy.exe");
    EXPECT_EQ(PackageEntryTargetName("AutoUpdate.EXE"), "autoupdatecpy.exe");
    EXPECT_EQ(PackageEntryTargetName("bin/autoupdate.exe"), "bin/autoupdate.exe");
    EXPECT_EQ(PackageEntryTargetName("autoupdate.exe.bak"), "autoupdate.exe.bak");
    EXPECT_EQ(PackageEntryTargetName("Corvalindeth.exe"), "Corvalindeth.exe");
}

// One row of the reserved-name table; IsReservedEntryName judges the first path part, so
// "temp.zip/x.txt" is as reserved as "temp.zip".
struct ReservedCase {
    const char* name;
    bool reserved;
};

// The installation's own names and the ledger at the top, in any letter
// case, and the 8.3 aliases NTFS could give them or the updater: "BASE~N"
// with the first six characters, or the first two and four hexadecimal
// digits of a checksum, the index cutting what comes before it.
TEST(EntryNames, ReservedNamesAndTheirShortAliasesAreRefusedAtTheTop) {
    // Base, tilde and index share eight characters. "AU3F2A~1" is two letters, four checksum
    // digits and "~1"; with index 10 one character must go, which may leave "A3F2A~10" or
    // "AU3F2~10". "AU3F2~1" has only seven characters, so nothing forced the cut and it is not
    // reserved. An index starts at 1 and has no leading zero. The extension is the first three
    // letters after the last dot and must belong to the same long name: "update.ini.new" gives
    // "UPDATE~1.NEW", but "TEMP~1.INI" matches nothing.
    const std::vector<ReservedCase> cases = {
        {"update.ini", true},
        {"UPDATE.INI", true},
        {"Temp.Zip", true},
        {"temp.zip/x.txt", true},
        {"update.ini.new", true},
        {"UPDATE~1.INI", true},
        {"update~2.ini", true},
        {"UPDATE~1.NEW", true},
        {"TEMP~1.ZIP", true},
        {"AUTOUP~1.EXE", true},
        {"autoup~4.exe", true},
        {"AUTOUP~12.EXE", false},  // nine characters before the dot: no 8.3 name
        {"AUTOU~12.EXE", true},
        {"AU3F2A~1.EXE", true},
        {"au3f2a~9.exe", true},
        {"A3F2A~10.EXE", true},
        {"AU3F2~10.EXE", true},
        {"AUTOUP~1.EX", false},
        {"AUTOUP~1.EXE.txt", false},
        {"AUTOUP~0.EXE", false},
        {"AUTOUP~01.EXE", false},
        {"AUTOUP~X.EXE", false},
        {"AUTOUP~1", false},
        {"AUTOXY~1.EXE", false},
        {"AX3F2A~1.EXE", false},
        {"AU3G2A~1.EXE", false},
        {"AU3F2~1.EXE", false},
        {"~AUTOU~1.STA", true},
        {"~autou~1.sta/b0/f0", true},
        {"~AUTOU~1.JOU", true},
        {"~AUTOU~1.TMP", true},
        {"~A0000~1.STA", true},
        {"UPDATE~1.INI/x", true},
        // What a run set aside for support, whatever its date.
        {"~autoupdate.damaged-20261216-141503", true},
        {"~AutoUpdate.Damaged-x/journal", true},
        {"~AUTOU~2.DAM", true},
        {"~autoupdate.damage", false},
        {"~1.INI", false},
        // The updater itself is renamed, not refused.
        {"autoupdate.exe", false},
        {"AutoUpdate.EXE", false},
        {"autoupdatecpy.exe", false},
        // Below the top every name is the package's own.
        {"data/UPDATE~1.INI", false},
        {"bin/AUTOUP~1.EXE", false},
        {"data/update.ini", false},
        {"data/temp.zip", false},
        {"PROGRA~1.EXE", false},
        {"UPDATE~1.TXT", false},
        {"TEMP~1.INI", false},
        {"update.ini.bak", false},
        {"temp.zip.txt", false},
    };
    // The false rows matter as much as the true ones: a rule that is too wide would refuse
    // packages that hold ordinary files such as "PROGRA~1.EXE".
    for (const ReservedCase& c : cases) {
        EXPECT_EQ(IsReservedEntryName(c.name), c.reserved) << "\"" << c.name << "\"";
    }
}

// One row: the file name as cut from a URL, the MD5 computed over the download, and whether the
// download may be accepted.
struct DigestCase {
    const char* fileName;
    const char* downloadMd5;
    bool matches;
};

// True has two meanings here: the digests agree, or the name carries none to compare with. A
// digest counts only as exactly 32 hexadecimal digits between the underscore and ".zip"; 33
// digits, a "g" among them or a missing underscore all mean there is none. Letter case and a query
// after the name make no difference.
TEST(PackageDigest, IsComparedOnlyWhenTheNameCarriesThirtyTwoHexDigits) {
    const char* md5 = "0123456789abcdef0123456789abcdef";
    const std::vector<DigestCase> cases = {
        {"core_0123456789abcdef0123456789abcdef.zip", md5, true},
        {"core_0123456789ABCDEF0123456789ABCDEF.zip", md5, true},
        {"core_0123456789abcdef0123456789abcdee.zip", md5, false},
        {"core_0123456789abcdef0123456789abcdef.zip?x=1", md5, true},
        {"core_ffffffffffffffffffffffffffffffff.zip?x=1", md5, false},
        // Not 32 hexadecimal digits: nothing to compare with.
        {"core_abc.zip", md5, true},
        {"core_0123456789abcdef0123456789abcdeg.zip", md5, true},
        {"core_0123456789abcdef0123456789abcdef0.zip", md5, true},
        {"core_.zip", md5, true},
        {"core0123456789abcdef0123456789abcdef.zip", md5, true},
    };
    for (const DigestCase& c : cases) {
        EXPECT_EQ(PackageDigestMatches(c.fileName, c.downloadMd5), c.matches) << c.fileName;
    }
}

// One row: a package URL, and whether it must be turned down before any transfer.
struct TransportCase {
    const char* url;
    bool refused;
};

// The names for which the digest test above has nothing to compare are the ones refused here,
// since over plain http nothing else in the name would reveal a changed download. The scheme is
// matched in any letter case.
TEST(PackageDigest, PlainHttpIsRefusedUnlessTheNameCarriesThirtyTwoHexDigits) {
    const std::vector<TransportCase> cases = {
        {"http://h/p/core_0123456789abcdef0123456789abcdef.zip", false},
        {"HTTP://h/p/core_0123456789ABCDEF0123456789ABCDEF.zip?t=1", false},
        {"http://h/p/core_abc.zip", true},
        {"http://h/p/core_.zip", true},
        {"http://h/p/core.zip", true},
        {"http://h/p/core0123456789abcdef0123456789abcdef.zip", true},
        {"Http://h/p/core_0123456789abcdef0123456789abcdeg.zip", true},
        // Not plain http: the transfer's own protocol rule decides.
        {"https://h/p/core_abc.zip", false},
        {"ftp://h/p/core.zip", false},
        {"h/p/core.zip", false},
    };
    for (const TransportCase& c : cases) {
        const std::string url = c.url;
        // The name is what follows the last slash, with the query still attached, as in
        // "core_abc.zip?t=1"; a new row must therefore have no slash in its query.
        EXPECT_EQ(PlainHttpWithoutDigest(url, url.substr(url.rfind('/') + 1)), c.refused) << c.url;
    }
}

// One row: the inputs of PackageLimitFor, the announced size (0 when none was announced), and the
// expected limit and message. With freeKnown false, freeBytes is ignored.
struct LimitCase {
    uint64_t maxBytes;
    bool freeKnown;
    uint64_t freeBytes;
    uint64_t announced;
    uint64_t limit;
    const char* reason;
};

// With 100 MiB free, the margin of 64 MiB leaves 36 MiB, or 37748736 bytes. On a tie, 64 MiB + 10
// bytes free against a setting of 10, the message names the setting. Free space at or below the
// margin gives a limit of 0 and must not wrap round to a huge number.
TEST(PackageLimits, TheSizeSettingOrTheFreeSpaceLessTheMarginWhicheverIsSmaller) {
    // The 64-bit type is needed because 4096 * MiB is 4294967296, one more than 32 bits can hold.
    const uint64_t MiB = 1024 * 1024;
    const std::vector<LimitCase> cases = {
        {4096 * MiB, true, 100000 * MiB, 0, 4096 * MiB,
         "more than 4294967296 bytes received, the package size limit of 4294967296 bytes"},
        {4096 * MiB, true, 100000 * MiB, 4096 * MiB + 1, 4096 * MiB,
         "4294967297 bytes announced, more than the package size limit of 4294967296 bytes"},
        {4096 * MiB, true, 100 * MiB, 0, 36 * MiB,
         "more than 37748736 bytes received, the free space of the client folder's volume (104857600 bytes) "
         "less a margin of 67108864 bytes"},
        {4096 * MiB, true, 100 * MiB, 50 * MiB, 36 * MiB,
         "52428800 bytes announced, more than the free space of the client folder's volume (104857600 bytes) "
         "less a margin of 67108864 bytes"},
        {10, true, 64 * MiB + 10, 0, 10, "more than 10 bytes received, the package size limit of 10 bytes"},
        {10, true, 64 * MiB + 9, 0, 9,
         "more than 9 bytes received, the free space of the client folder's volume (67108873 bytes) less a "
         "margin of 67108864 bytes"},
        {10, true, 64 * MiB, 0, 0,
         "more than 0 bytes received, the free space of the client folder's volume (67108864 bytes) less a "
         "margin of 67108864 bytes"},
        {10, true, 0, 0, 0,
         "more than 0 bytes received, the free space of the client folder's volume (0 bytes) less a margin of "
         "67108864 bytes"},
        {10, false, 0, 11, 10, "11 bytes announced, more than the package size limit of 10 bytes"},
    };
    for (const LimitCase& c : cases) {
        const PackageLimit limit = PackageLimitFor(c.maxBytes, c.freeKnown, c.freeBytes);
        EXPECT_EQ(limit.nBytes, c.limit) << c.reason;
        // An announced size of 0 selects the "more than ... received" wording, any other value the
        // "announced" one.
        EXPECT_EQ(DescribeOversizedPackage(limit, c.announced), c.reason);
    }
}

TEST(PackageLimits, EachFileAndFolderCostsAClusterAndARecordBesidesItsBytes) {
    EXPECT_EQ(kDiskBytesPerEntry, 5120u);
    EXPECT_EQ(DiskBytesNeeded(0, 0), 0u);
    EXPECT_EQ(DiskBytesNeeded(100, 3), 100u + 3 * 5120);
    // A million empty files need 5 GB, not nothing.
    EXPECT_EQ(DiskBytesNeeded(0, 1000000), 5120000000u);
    // The sum stops at the maximum. Wrapped round, it would come to 5118 bytes, and an impossible
    // package would seem to fit.
    EXPECT_EQ(DiskBytesNeeded(UINT64_MAX - 1, 1), UINT64_MAX);
    // Here the multiplication by 5120 already overflows, before any bytes are added, so it needs
    // its own check.
    EXPECT_EQ(DiskBytesNeeded(0, UINT64_MAX / 1000), UINT64_MAX);
}

// An empty text means within the caps, and a count equal to its cap is still within. Entries are
// checked first, so when both are exceeded only the entries are named.
TEST(PackageLimits, EntriesAndNameBytesPastTheirCapsAreNamed) {
    EXPECT_EQ(DescribeOverCaps(10000, 2097152, 10000, 2097152), "");
    EXPECT_EQ(DescribeOverCaps(0, 0, 10000, 2097152), "");
    EXPECT_EQ(DescribeOverCaps(10001, 0, 10000, 2097152), "more than the 10000 entries a package may hold");
    EXPECT_EQ(DescribeOverCaps(5, 2097153, 10000, 2097152),
              "more than the 2097152 bytes of entry names a package may hold");
    EXPECT_EQ(DescribeOverCaps(UINT64_MAX, UINT64_MAX, 10000, 2097152),
              "more than the 10000 entries a package may hold");
}

}  // namespace
