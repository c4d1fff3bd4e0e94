// The package ledger read through the Win32 profile functions, and the choice
// of package URLs still to fetch from a real file.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/Charset.h"
#include "ledger/PackageLedger.h"
#include "lib/TempFolder.h"

namespace {

using Urls = std::vector<std::string>;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Each case writes its ledger into a fresh folder: the profile functions
// cache files, and a file rewritten within the same clock tick may look unchanged.
class LedgerFile : public ::testing::Test {
protected:
    TempFolder m_folder;
    std::string Path() const { return m_folder.Path() + "\\update.ini"; }
};

TEST_F(LedgerFile, ReadsSectionsInFileOrderWithLowerCasedNames) {
    WriteText(Path(),
              "[Core]\r\nMD5=0A1B\r\n"
              "[nomd5]\r\nother=1\r\n"
              "[Ab_Z-9]\r\nMD5=x\r\n");
    std::vector<LedgerEntry> entries;
    ReadPackageLedger(AnsiToWide(Path()), entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "core");
    EXPECT_EQ(entries[0].md5, "0A1B");
    EXPECT_EQ(entries[1].name, "nomd5");
    EXPECT_EQ(entries[1].md5, "");
    EXPECT_EQ(entries[2].name, "ab_z-9");

    // [Core] is read back as core and names the package in any letter case.
    Urls packages;
    SelectPackages("https://h/Core_0A1B.zip;https://h/core_0A1B.zip;https://h/core_0a1b.zip", m_folder.WidePath(),
                   packages);
    EXPECT_EQ(packages, Urls({"https://h/core_0a1b.zip"}));
}

// Ledgers as they reach the disk, by hand-edited text and by the writer the
// installation uses, read back through the profile functions: a package
// counts as installed by its whole name, in any letter case, and its exact digest.
TEST(LedgerSelection, RecordedPackagesAreKnownByWholeNameAndExactDigest) {
    const std::string md5a = "0123456789abcdef0123456789abcdef";
    const std::string md5b = "fedcba9876543210fedcba9876543210";
    using Record = std::pair<std::string, std::string>;
    struct Case {
        const char* what;
        std::string text;              // written as the file first
        std::vector<Record> recorded;  // then through WriteLedgerEntry, in order
        std::vector<std::string> files;
        std::vector<std::string> fetched;
    };
    const std::vector<Case> cases = {
        {"[patch1] before [patch10]: the pending patch10 is fetched once, then known",
         "",
         {{"patch1", md5a}, {"patch10", md5b}},
         {"patch10_" + md5b + ".zip", "patch1_" + md5a + ".zip", "patch10_" + md5a + ".zip"},
         {"patch10_" + md5a + ".zip"}},
        {"[patch1] before [patch10] by hand", "[patch1]\r\nMD5=" + md5a + "\r\n[patch10]\r\nMD5=" + md5b + "\r\n",
         {},
         {"patch10_" + md5b + ".zip", "patch1_" + md5b + ".zip"},
         {"patch1_" + md5b + ".zip"}},
        {"[Core]: Core_ and core_ are the recorded package",
         "[Core]\r\nMD5=" + md5a + "\r\n",
         {},
         {"Core_" + md5a + ".zip", "core_" + md5a + ".zip", "CORE_" + md5b + ".zip"},
         {"CORE_" + md5b + ".zip"}},
        {"Core_ recorded by the writer, then core_ of a new digest over it",
         "",
         {{"Core", md5a}, {"core", md5b}},
         {"Core_" + md5a + ".zip", "core_" + md5b + ".zip", "cORe_" + md5b + ".zip"},
         {"Core_" + md5a + ".zip"}},
        {"same name, another digest",
         "",
         {{"skin", md5a}},
         {"skin_" + md5b + ".zip", "skin_" + md5a + ".zip"},
         {"skin_" + md5b + ".zip"}},
        {"the digest in another letter case is another digest",
         "[skin]\r\nMD5=" + md5a + "\r\n",
         {},
         {"skin_0123456789ABCDEF0123456789ABCDEF.zip"},
         {"skin_0123456789ABCDEF0123456789ABCDEF.zip"}},
        {"names that start or end another name",
         "",
         {{"core", md5a}, {"lang", md5a}},
         {"core2_" + md5a + ".zip", "hardcore_" + md5a + ".zip", "cor_" + md5a + ".zip", "ang_" + md5a + ".zip",
          "language_" + md5a + ".zip", "lang_" + md5a + ".zip"},
         {"core2_" + md5a + ".zip", "hardcore_" + md5a + ".zip", "cor_" + md5a + ".zip", "ang_" + md5a + ".zip",
          "language_" + md5a + ".zip"}},
        {"names the INI format holds oddly, recorded by the writer",
         "",
         {{"a b", "1"}, {"x]y", "2"}, {"dot.zip.name", "3.zip"}, {"empty", ""}, {" lead", "4"}, {"trail ", "5"}, {"sp", " 6 "}, {"q", "\"7\""},
          {"sq", "'8'"}, {"a=b", "9"}, {"[br", "10"}},
         {"a b_1.zip", "x]y_2.zip", "dot.zip.name_3.zip", "empty_.zip", "empty_0.zip", " lead_4.zip", "trail _5.zip",
          "sp_ 6 .zip", "q_\"7\".zip", "q_7.zip", "sq_'8'.zip", "a=b_9.zip", "[br_10.zip"},
         {"empty_0.zip"}},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        if (!c.text.empty()) WriteText(folder.Path() + "\\update.ini", c.text);
        for (const Record& r : c.recorded) ASSERT_TRUE(WriteLedgerEntry(folder.WidePath(), r.first, r.second)) << c.what;
        std::string sections;
        for (const std::string& f : c.files) sections += (sections.empty() ? "" : ";") + std::string("https://h/p/") + f;
        Urls expected;
        for (const std::string& f : c.fetched) expected.push_back("https://h/p/" + f);
        Urls packages;
        SelectPackages(sections, folder.WidePath(), packages);
        EXPECT_EQ(packages, expected) << c.what;
    }
}

TEST_F(LedgerFile, DigestValuesAreReadWholeHoweverLong) {
    // Equality needs the whole value: a value cut at a buffer's end would
    // make its package look missing on every run.
    const std::string longDigest = std::string(300, 'd') + "e";
    WriteText(Path(), "[long]\r\nMD5=" + longDigest + "\r\n[exact]\r\nMD5=" + std::string(255, 'x') + "\r\n");
    std::vector<LedgerEntry> entries;
    ReadPackageLedger(AnsiToWide(Path()), entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].md5, longDigest);
    EXPECT_EQ(entries[1].md5, std::string(255, 'x'));
    Urls packages;
    SelectPackages("https://h/long_" + longDigest + ".zip;https://h/long_" + std::string(300, 'd') + ".zip",
                   m_folder.WidePath(), packages);
    EXPECT_EQ(packages, Urls({"https://h/long_" + std::string(300, 'd') + ".zip"}));
}

TEST_F(LedgerFile, MissingOrEmptyLedgerFetchesEveryUrl) {
    for (const char* content : {static_cast<const char*>(nullptr), "", "\r\n; comment only\r\n"}) {
        TempFolder folder;
        const std::string path = folder.Path() + "\\update.ini";
        if (content) WriteText(path, content);
        std::vector<LedgerEntry> entries;
        ReadPackageLedger(AnsiToWide(path), entries);
        EXPECT_TRUE(entries.empty()) << (content ? content : "(no file)");
        Urls packages;
        SelectPackages("https://h/a_1.zip;b_2.zip;https://h/c_3.zip", folder.WidePath(), packages);
        EXPECT_EQ(packages, Urls({"https://h/a_1.zip", "https://h/c_3.zip"}));
    }
}

TEST_F(LedgerFile, EveryPackageOfALargeLedgerIsRecognisedAsInstalled) {
    // Half written as text, half by the profile writer the download uses.
    // Names of one width, so that no name occurs inside another.
    constexpr int kCount = 600;
    auto name = [](int i) { return "package" + std::to_string(1000 + i); };
    auto digest = [](int i) { return "d" + std::to_string(100000 + i * 7919); };
    std::string text, sections, newer;
    for (int i = 0; i < kCount / 2; ++i) text += "[Package" + std::to_string(1000 + i) + "]\r\nMD5=" + digest(i) + "\r\n";
    WriteText(Path(), text);
    for (int i = kCount / 2; i < kCount; ++i) {
        ASSERT_TRUE(::WritePrivateProfileStringA(name(i).c_str(), "MD5", digest(i).c_str(), Path().c_str()));
    }
    for (int i = 0; i < kCount; ++i) {
        sections += "https://cdn.example/p/" + name(i) + "_" + digest(i) + ".zip;";
        if (i % 100 == 99) newer += "https://cdn.example/p/" + name(i) + "_e" + std::to_string(i) + ".zip;";
    }

    std::vector<LedgerEntry> entries;
    ReadPackageLedger(AnsiToWide(Path()), entries);
    ASSERT_EQ(entries.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(entries[i].name, name(i));
        EXPECT_EQ(entries[i].md5, digest(i));
    }

    // Every recorded package is skipped; only the newer digests are fetched.
    Urls packages;
    SelectPackages(sections + newer, m_folder.WidePath(), packages);
    Urls expected;
    for (int i = 99; i < kCount; i += 100) expected.push_back("https://cdn.example/p/" + name(i) + "_e" + std::to_string(i) + ".zip");
    EXPECT_EQ(packages, expected);
}

TEST_F(LedgerFile, ListsThatJustFitOrJustMissTheFirstBufferAreReadWhole) {
    // The list of names (each with its NUL, plus the closing NUL) is made to
    // end on every byte around the reader's first buffer size.
    for (int total = 4090; total <= 4100; ++total) {
        std::string text;
        int used = 1;  // the closing NUL
        int i = 0;
        std::vector<std::string> names;
        while (total - used > 40) {
            names.push_back("s" + std::string(30, 'a') + std::to_string(1000 + i++));
            used += static_cast<int>(names.back().size()) + 1;
        }
        names.push_back("last" + std::string(total - used - 1 - 4, 'z'));
        for (const std::string& n : names) text += "[" + n + "]\r\nMD5=" + std::to_string(n.size()) + "\r\n";
        const std::string path = m_folder.Path() + "\\list" + std::to_string(total) + ".ini";
        WriteText(path, text);

        std::vector<LedgerEntry> entries;
        ReadPackageLedger(AnsiToWide(path), entries);
        ASSERT_EQ(entries.size(), names.size()) << "list of " << total << " bytes";
        EXPECT_EQ(entries.back().name, names.back()) << "list of " << total << " bytes";
        EXPECT_EQ(entries.back().md5, std::to_string(names.back().size()));
    }
}

TEST_F(LedgerFile, SectionNamesLongerThan127CharactersAreReadWhole) {
    const std::string longName = "Pkg" + std::string(297, 'L');  // 300 characters
    const std::string lower = "pkg" + std::string(297, 'l');
    const std::string prefixOnly = "pkg" + std::string(124, 'l');  // its first 127 characters, lower-cased
    WriteText(Path(), "[first]\r\nMD5=1\r\n[" + longName + "]\r\nMD5=abc\r\n[after]\r\nMD5=2\r\n");

    std::vector<LedgerEntry> entries;
    ReadPackageLedger(AnsiToWide(Path()), entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, lower);
    EXPECT_EQ(entries[1].md5, "abc");
    EXPECT_EQ(entries[2].name, "after");
    EXPECT_EQ(entries[2].md5, "2");

    Urls packages;
    SelectPackages("https://h/" + lower + "_abc.zip;https://h/" + prefixOnly + "_abc.zip;https://h/after_2.zip",
                   m_folder.WidePath(), packages);
    EXPECT_EQ(packages, Urls({"https://h/" + prefixOnly + "_abc.zip"}));
}

}  // namespace
