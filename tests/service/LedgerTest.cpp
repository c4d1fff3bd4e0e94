// The package ledger read through the Win32 profile functions, and the choice
// of package URLs still to fetch from a real file.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "service/PackageLedger.h"
#include "service/TempFolder.h"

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
    ReadPackageLedger(Path(), entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "core");
    EXPECT_EQ(entries[0].md5, "0A1B");
    EXPECT_EQ(entries[1].name, "nomd5");
    EXPECT_EQ(entries[1].md5, "");
    EXPECT_EQ(entries[2].name, "ab_z-9");

    // [Core] is read back as core, and the search is case-sensitive.
    Urls packages;
    SelectPackages("https://h/Core_0A1B.zip;https://h/core_0A1B.zip", m_folder.Path(), packages);
    EXPECT_EQ(packages, Urls({"https://h/Core_0A1B.zip"}));
}

TEST_F(LedgerFile, MissingOrEmptyLedgerFetchesEveryUrl) {
    for (const char* content : {static_cast<const char*>(nullptr), "", "\r\n; comment only\r\n"}) {
        TempFolder folder;
        const std::string path = folder.Path() + "\\update.ini";
        if (content) WriteText(path, content);
        std::vector<LedgerEntry> entries;
        ReadPackageLedger(path, entries);
        EXPECT_TRUE(entries.empty()) << (content ? content : "(no file)");
        Urls packages;
        SelectPackages("https://h/a_1.zip;b_2.zip;https://h/c_3.zip", folder.Path(), packages);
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
    ReadPackageLedger(Path(), entries);
    ASSERT_EQ(entries.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(entries[i].name, name(i));
        EXPECT_EQ(entries[i].md5, digest(i));
    }

    // Every recorded package is skipped; only the newer digests are fetched.
    Urls packages;
    SelectPackages(sections + newer, m_folder.Path(), packages);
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
        ReadPackageLedger(path, entries);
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
    ReadPackageLedger(Path(), entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, lower);
    EXPECT_EQ(entries[1].md5, "abc");
    EXPECT_EQ(entries[2].name, "after");
    EXPECT_EQ(entries[2].md5, "2");

    Urls packages;
    SelectPackages("https://h/" + lower + "_abc.zip;https://h/" + prefixOnly + "_abc.zip;https://h/after_2.zip",
                   m_folder.Path(), packages);
    EXPECT_EQ(packages, Urls({"https://h/" + prefixOnly + "_abc.zip"}));
}

}  // namespace
