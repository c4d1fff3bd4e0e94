// The choice of package URLs against ledger entries, and the splitting of
// package file names, over plain data (also built natively with sanitizers).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ledger/PackageNames.h"

namespace {

using Urls = std::vector<std::string>;

std::vector<LedgerEntry> Ledger(std::initializer_list<std::pair<const char*, const char*>> items) {
    std::vector<LedgerEntry> entries;
    for (const auto& item : items) entries.push_back({item.first, item.second});
    return entries;
}

struct SelectionCase {
    const char* what;
    std::vector<LedgerEntry> ledger;
    std::string sections;
    Urls expected;
};

TEST(PackageSelection, ChoosesTheUrlsThatTheLedgerDoesNotMarkInstalled) {
    const std::vector<SelectionCase> cases = {
        {"a trailing ';' makes an empty third item, which has no '/'",
         {},
         "https://h/p/a_01.zip;https://h/p/b_02.zip;",
         {"https://h/p/a_01.zip", "https://h/p/b_02.zip"}},
        {"items without '/' are dropped", {}, "a_01.zip;;https://h/b_02.zip;core", {"https://h/b_02.zip"}},
        {"[a] with one digest: the other digest is fetched",
         Ledger({{"a", "0123"}}),
         "https://h/a_0123.zip;https://h/a_89ab.zip",
         {"https://h/a_89ab.zip"}},
        {"[patch1] before [patch10]: patch10_... is patch10's, patch1_... is patch1's",
         Ledger({{"patch1", "0a1b"}, {"patch10", "9f8e"}}),
         "https://h/patch10_9f8e.zip;https://h/patch1_0a1b.zip;https://h/patch10_0a1b.zip;https://h/patch1_9f8e.zip",
         {"https://h/patch10_0a1b.zip", "https://h/patch1_9f8e.zip"}},
        {"[core] before [core2]: core's digest does not install core2",
         Ledger({{"core", "0a1b"}, {"core2", "9999"}}),
         "https://h/core2_0a1b.zip;https://h/core2_9999.zip",
         {"https://h/core2_0a1b.zip"}},
        {"a name that ends or starts another name is another package",
         Ledger({{"core", "0a1b"}, {"base", "0a1b"}}),
         "https://h/hardcore_0a1b.zip;https://h/basement_0a1b.zip;https://h/ore_0a1b.zip;https://h/cor_0a1b.zip",
         {"https://h/hardcore_0a1b.zip", "https://h/basement_0a1b.zip", "https://h/ore_0a1b.zip",
          "https://h/cor_0a1b.zip"}},
        {"names match in any ASCII letter case, as the profile functions match sections",
         Ledger({{"core", "0a1b"}, {"Skin", "77"}}),
         "https://h/Core_0a1b.zip;https://h/core_0a1b.zip;https://h/CORE_0a1b.zip;https://h/skin_77.zip",
         {}},
        {"only ASCII letters fold: other bytes must be equal",
         Ledger({{"caf\xc3\xa9", "1"}}),
         "https://h/caf\xc3\xa9_1.zip;https://h/CAF\xc3\x89_1.zip",
         {"https://h/CAF\xc3\x89_1.zip"}},
        {"the digest is compared exactly, case included",
         Ledger({{"core", "0a1b"}}),
         "https://h/core_0A1B.zip;https://h/core_0a1b0.zip;https://h/core_a1b.zip;https://h/core_0a1b.zip",
         {"https://h/core_0A1B.zip", "https://h/core_0a1b0.zip", "https://h/core_a1b.zip"}},
        {"a later entry of the same name decides too",
         Ledger({{"a", "old"}, {"b", "1"}, {"a", "new"}}),
         "https://h/a_new.zip;https://h/a_old.zip;https://h/a_other.zip",
         {"https://h/a_other.zip"}},
        {"a URL listed twice is fetched twice",
         Ledger({{"a", "0123"}}),
         "https://h/b_1.zip;https://h/b_1.zip",
         {"https://h/b_1.zip", "https://h/b_1.zip"}},
        {"a query string stays after the digest, which ends at the first \".zip\"",
         Ledger({{"a", "0123"}}),
         "https://h/a_0123.zip?x=1;https://h/a_4567.zip?x=0123",
         {"https://h/a_4567.zip?x=0123"}},
        {"only the text after the last '/' is looked at",
         Ledger({{"a", "0123"}}),
         "https://a_0123.example/b_1.zip",
         {"https://a_0123.example/b_1.zip"}},
        {"an entry without MD5 records only the empty digest",
         Ledger({{"a", ""}}),
         "https://h/a_0123.zip;https://h/a_.zip;https://h/xa.zip;https://h/b_1.zip",
         {"https://h/a_0123.zip", "https://h/xa.zip", "https://h/b_1.zip"}},
        {"name and digest compare as the ledger gives them back: no white space around, no quotes around the digest",
         Ledger({{"lead", "4"}, {"q", "7"}}),
         "https://h/ lead\t_4.zip;https://h/q_\"7\".zip;https://h/q_'7'.zip;https://h/q_ 7 .zip;https://h/q_\"7'.zip;"
         "https://h/q_\"\"7\"\".zip;https://h/le ad_4.zip",
         {"https://h/q_\"7'.zip", "https://h/q_\"\"7\"\".zip", "https://h/le ad_4.zip"}},
        {"a file name without '_' or \".zip\" is never recorded",
         Ledger({{"core", ""}, {"core.zip", ""}, {"core_1", ""}}),
         "https://h/core.zip;https://h/core_1",
         {"https://h/core.zip", "https://h/core_1"}},
        {"an empty ledger fetches every URL in order",
         {},
         "https://h/z_1.zip;https://h/a_2.zip",
         {"https://h/z_1.zip", "https://h/a_2.zip"}},
        {"an empty text selects nothing", Ledger({{"a", "1"}}), "", {}},
    };
    for (const SelectionCase& c : cases) {
        Urls packages = {"kept"};
        SelectFromLedger(c.sections, c.ledger, packages);
        Urls expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(packages, expected) << c.what;
    }
}

TEST(PackageFileNames, SplitIntoNameAndDigest) {
    struct Case {
        const char* fileName;
        bool ok;
        const char* name;
        const char* digest;
    };
    const Case cases[] = {
        {"core_abc.zip", true, "core", "abc"},
        {"a_b_c.zip", true, "a", "b_c"},
        {"a_.zip", true, "a", ""},
        {"_abc.zip", true, "", "abc"},
        {"a_0123.zip?x=1", true, "a", "0123"},
        {"a_0123.zip.zip", true, "a", "0123"},
        {"x.zip_abc", true, "x.zip", "abc"},
        {"x.zip_abc.zip", true, "x.zip", "abc.zip"},
        {"core.zip", false, "", ""},
        {"core_abc.tar", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string name = "unset", digest = "unset";
        EXPECT_EQ(SplitPackageFileName(c.fileName, name, digest), c.ok) << c.fileName;
        if (!c.ok) continue;
        EXPECT_EQ(name, c.name) << c.fileName;
        EXPECT_EQ(digest, c.digest) << c.fileName;
    }

    const std::pair<const char*, const char*> urls[] = {
        {"https://h/p/a_1.zip", "a_1.zip"}, {"https://h/", ""}, {"/x", "x"}, {"a/b/c?d=/e", "e"}};
    for (const auto& u : urls) {
        std::string fileName;
        EXPECT_TRUE(PackageFileName(u.first, fileName)) << u.first;
        EXPECT_EQ(fileName, u.second) << u.first;
    }
    std::string untouched = "unset";
    EXPECT_FALSE(PackageFileName("a_1.zip", untouched));
}

}  // namespace
