// The name rules of package installation over plain data: which entry names
// may be written, the updater's own name, and when a download's digest counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/PackageDownload.h"
#include "install/PackageEntryName.h"
#include "install/PackageDigest.h"

namespace {

// Feeds fixed inputs to the installation's decision functions and compares the returned flag,
// name, number or message. The larger tests walk a table whose rows pair an input with its
// expected outcome, and print the row on failure. The checks are EXPECT, so one wrong row does not
// hide the rows after it. Whether a name is safe, what it is stored as and whether it is reserved
// are separate questions, each answered by its own function.
struct NameCase {
    const char* name;
    bool safe;
};

// The rules apply to each part between slashes or backslashes. Only a part that is exactly "." or
// ".." is refused, so "..a" passes. A device name counts as a folder ("nul.d/x") or with a space
// before the dot ("AUX .txt"), but not as the start of a longer word ("console.txt", "com10"). The
// bytes C2 B9 are a superscript one in UTF-8, which Windows takes as the digit of LPT1.
TEST(EntryNames, OnlyNamesThatStayBelowTheTargetAndNameNoDeviceAreWritten) {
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
    for (const NameCase& c : cases) {
        EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << "\"" << c.name << "\"";
    }
}

// The whole name is compared without regard to letter case, and the new name is lower case
// whatever the package wrote. Any other name comes back unchanged.
TEST(EntryNames, OnlyTheUpdaterAtTheRootIsRenamed) {
    EXPECT_EQ(PackageEntryTargetName("autoupdate.exe"), "autoupdatecpy.exe");
    EXPECT_EQ(PackageEntryTargetName("AutoUpdate.EXE"), "autoupdatecpy.exe");
    EXPECT_EQ(PackageEntryTargetName("bin/autoupdate.exe"), "bin/autoupdate.exe");
    EXPECT_EQ(PackageEntryTargetName("autoupdate.exe.bak"), "autoupdate.exe.bak");
    EXPECT_EQ(PackageEntryTargetName("Corvalindeth.exe"), "Corvalindeth.exe");
}

struct DigestCase {
    const char* fileName;
    const char* downloadMd5;
    bool matches;
};

// True means that no mismatch was found, not that the content was checked. The digits must stand
// between an underscore and ".zip" and number exactly 32; a 33rd digit or a "g" leads to no
// comparison, hence true. Letter case and a query after ".zip" make no difference.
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

}  // namespace
