// The package archive reader over real archives made by Python's zipfile
// (the zip_archive seeds): what it says about each entry, the bytes it hands
// over, and archives that are damaged or nested.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "unpack/ZipArchive.h"
#include "unpack/ZipDirectory.h"

namespace {

std::string Seed(const char* lpName) {
    std::ifstream in(std::string(NATIVE_CORPUS_DIR) + "/zip_archive/" + lpName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry's stored name and bytes, read in small pieces.
std::map<std::string, std::string> ReadAll(const CZipArchive& archive) {
    std::map<std::string, std::string> entries;
    char chunk[7];
    for (int64_t i = 0; i < archive.GetEntryCount(); ++i) {
        ZipEntryStat stat;
        EXPECT_TRUE(archive.Stat(static_cast<uint64_t>(i), stat));
        std::string bytes;
        EXPECT_TRUE(archive.Read(static_cast<uint64_t>(i), chunk, sizeof(chunk), [&](const char* p, size_t n) {
            bytes.append(p, n);
            return true;
        })) << stat.strRawName;
        EXPECT_EQ(bytes.size(), stat.nSize);
        entries[stat.strRawName] = bytes;
    }
    return entries;
}

TEST(ZipArchive, ReadsStoredAndDeflatedEntries) {
    const std::string deflated = Seed("deflated.zip");
    CZipArchive archive;
    ASSERT_TRUE(archive.OpenMemory(deflated.data(), deflated.size()));
    std::string bin;
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 256; ++b) bin.push_back(static_cast<char>(b));
    std::string hello;
    for (int i = 0; i < 50; ++i) hello += "hello ";
    EXPECT_EQ(ReadAll(archive),
              (std::map<std::string, std::string>{{"readme.txt", hello}, {"bin/", ""}, {"bin/tool.dll", bin}}));
    ZipEntryStat folder;
    ASSERT_TRUE(archive.Stat(1, folder));
    EXPECT_TRUE(folder.bFolder);
    EXPECT_TRUE(folder.bHasTime);

    const std::string stored = Seed("stored.zip");
    CZipArchive plain;
    ASSERT_TRUE(plain.OpenMemory(stored.data(), stored.size()));
    EXPECT_EQ(ReadAll(plain)["a.txt"], "stored bytes");
}

TEST(ZipArchive, NamesAreRawBytesFlaggedWhenUtf8) {
    struct Case {
        const char* seed;
        const char* name;
        bool utf8;
    };
    const Case cases[] = {
        {"utf8_names.zip", "\xe4\xb8\xad\xe6\x96\x87/\xe6\x96\x87\xe4\xbb\xb6.txt", true},
        {"utf8_names.zip", "caf\xc3\xa9.txt", true},
        {"codepage_name.zip", "\xd6\xd0\xce\xc4.txt", false},
        {"stored.zip", "autoupdate.exe", true},
    };
    for (const Case& c : cases) {
        const std::string bytes = Seed(c.seed);
        CZipArchive archive;
        ASSERT_TRUE(archive.OpenMemory(bytes.data(), bytes.size())) << c.seed;
        bool found = false;
        for (int64_t i = 0; i < archive.GetEntryCount(); ++i) {
            ZipEntryStat stat;
            ASSERT_TRUE(archive.Stat(static_cast<uint64_t>(i), stat));
            if (stat.strRawName != c.name) continue;
            found = true;
            EXPECT_EQ(stat.bUtf8Name, c.utf8) << c.seed;
        }
        EXPECT_TRUE(found) << c.seed << ": " << c.name;
    }
}

TEST(ZipArchive, StoredAttributes) {
    const std::string bytes = Seed("attributes.zip");
    CZipArchive archive;
    ASSERT_TRUE(archive.OpenMemory(bytes.data(), bytes.size()));
    std::map<std::string, uint32_t> attributes;
    for (int64_t i = 0; i < archive.GetEntryCount(); ++i) {
        ZipEntryStat stat;
        ASSERT_TRUE(archive.Stat(static_cast<uint64_t>(i), stat));
        attributes[stat.strRawName] = StoredDosAttributes(stat.nHostSystem, stat.nExternalAttributes);
    }
    EXPECT_EQ(attributes, (std::map<std::string, uint32_t>{{"ro.txt", 1}, {"hidden.txt", 2}, {"unix.sh", 0}}));
}

TEST(ZipArchive, NestedArchiveIsReadFromMemory) {
    const std::string bytes = Seed("nested.zip");
    CZipArchive outer;
    ASSERT_TRUE(outer.OpenMemory(bytes.data(), bytes.size()));
    ZipEntryStat stat;
    ASSERT_TRUE(outer.Stat(1, stat));
    ASSERT_EQ(stat.strRawName, "part_0a1b.zip");
    std::string inner(stat.nSize, '\0');
    ASSERT_TRUE(outer.ReadToMemory(1, inner.data(), stat.nSize));
    // One byte short is refused: the CRC covers the whole entry.
    EXPECT_FALSE(outer.ReadToMemory(1, inner.data(), stat.nSize - 1));
    CZipArchive nested;
    ASSERT_TRUE(nested.OpenMemory(inner.data(), inner.size()));
    auto entries = ReadAll(nested);
    EXPECT_EQ(entries["inner/one.txt"], "one");
    EXPECT_EQ(entries["two.txt"].size(), 300u);
}

TEST(ZipArchive, DamageIsRefused) {
    // A flipped byte in stored data fails the CRC; the sink may have seen
    // bytes, but the read is not whole.
    std::string bytes = Seed("stored.zip");
    const size_t at = bytes.find("stored bytes");
    ASSERT_NE(at, std::string::npos);
    bytes[at] ^= 0x20;
    CZipArchive archive;
    ASSERT_TRUE(archive.OpenMemory(bytes.data(), bytes.size()));
    char chunk[64];
    EXPECT_FALSE(archive.Read(0, chunk, sizeof(chunk), [](const char*, size_t) { return true; }));
    // A sink that refuses ends the read.
    const std::string good = Seed("stored.zip");
    CZipArchive intact;
    ASSERT_TRUE(intact.OpenMemory(good.data(), good.size()));
    EXPECT_FALSE(intact.Read(0, chunk, sizeof(chunk), [](const char*, size_t) { return false; }));
    EXPECT_TRUE(intact.Read(0, chunk, sizeof(chunk), [](const char*, size_t) { return true; }));

    // Cut short, or not an archive at all.
    for (const std::string& broken : {good.substr(0, good.size() - 1), std::string("PK\x05\x06"), std::string("PK")}) {
        CZipArchive none;
        EXPECT_FALSE(none.OpenMemory(broken.data(), broken.size()));
        EXPECT_EQ(none.GetEntryCount(), -1);
        ZipEntryStat stat;
        EXPECT_FALSE(none.Stat(0, stat));
    }
    // No bytes at all are an archive without entries to libzip, but no
    // package: it would be recorded as installed with nothing in it.
    CZipArchive empty;
    EXPECT_FALSE(empty.OpenMemory("", 0));
    EXPECT_EQ(empty.GetEntryCount(), -1);

    EXPECT_FALSE(intact.Read(99, chunk, sizeof(chunk), [](const char*, size_t) { return true; }));
}

// Every seed counted before libzip opens it: as many entries as libzip
// then holds, and the stored names' bytes.
TEST(ZipDirectory, CountsTheRecordsLibzipWillHold) {
    const ZipDirectoryCount unlimited{UINT64_MAX, UINT64_MAX};
    for (const char* seed : {"deflated.zip", "stored.zip", "nested.zip", "utf8_names.zip", "codepage_name.zip",
                             "attributes.zip", "escapes.zip", "empty.zip"}) {
        const std::string bytes = Seed(seed);
        ZipDirectoryCount count;
        ASSERT_TRUE(CountZipDirectoryInMemory(bytes.data(), bytes.size(), unlimited, count)) << seed;
        CZipArchive archive;
        ASSERT_TRUE(archive.OpenMemory(bytes.data(), bytes.size())) << seed;
        EXPECT_EQ(count.nEntries, static_cast<uint64_t>(archive.GetEntryCount())) << seed;
        uint64_t nNames = 0;
        for (int64_t i = 0; i < archive.GetEntryCount(); ++i) {
            ZipEntryStat stat;
            ASSERT_TRUE(archive.Stat(static_cast<uint64_t>(i), stat));
            nNames += stat.strRawName.size();
        }
        EXPECT_EQ(count.nNameBytes, nNames) << seed;
    }
}

TEST(ZipDirectory, StopsPastALimitAndCountsNothingOfNoArchive) {
    // Three entries declared and recorded: "readme.txt", "bin/", "bin/tool.dll".
    const std::string bytes = Seed("deflated.zip");
    ZipDirectoryCount count;
    // The walk stops at the second record, past one entry; the end record's
    // declared count still counts.
    ASSERT_TRUE(CountZipDirectoryInMemory(bytes.data(), bytes.size(), ZipDirectoryCount{1, UINT64_MAX}, count));
    EXPECT_EQ(count.nEntries, 3u);
    EXPECT_EQ(count.nNameBytes, 14u);
    ASSERT_TRUE(CountZipDirectoryInMemory(bytes.data(), bytes.size(), ZipDirectoryCount{UINT64_MAX, 10}, count));
    EXPECT_EQ(count.nNameBytes, 14u);

    for (const std::string& none : {std::string("PK"), std::string("this is not a zip archive at all"),
                                    std::string(100, '\0')}) {
        ASSERT_TRUE(CountZipDirectoryInMemory(none.data(), none.size(), ZipDirectoryCount{1, 1}, count));
        EXPECT_EQ(count.nEntries, 0u);
        EXPECT_EQ(count.nNameBytes, 0u);
    }
}

TEST(ZipDirectory, TheLargestOfEveryEndRecordCounts) {
    // An end record declaring more entries than the directory holds: libzip
    // allocates for the declared count before it finds out.
    std::string bytes = Seed("stored.zip");
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    bytes[end + 8] = bytes[end + 10] = static_cast<char>(0xF0);
    bytes[end + 9] = bytes[end + 11] = static_cast<char>(0xFF);
    ZipDirectoryCount count;
    ASSERT_TRUE(CountZipDirectoryInMemory(bytes.data(), bytes.size(), ZipDirectoryCount{UINT64_MAX, UINT64_MAX},
                                          count));
    EXPECT_EQ(count.nEntries, 0xFFF0u);
    CZipArchive archive;
    EXPECT_FALSE(archive.OpenMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(archive.OpenError(), ZIP_ER_INCONS);
}

// Only bytes that are no archive at all are ZIP_ER_NOZIP; a damaged
// archive says so.
TEST(ZipArchive, OpenErrorTellsNoArchiveFromADamagedOne) {
    const std::string good = Seed("stored.zip");
    CZipArchive archive;
    ASSERT_TRUE(archive.OpenMemory(good.data(), good.size()));
    EXPECT_EQ(archive.OpenError(), ZIP_ER_OK);
    for (const std::string& none : {std::string("this is not a zip archive"), std::string(""), std::string("PK")}) {
        EXPECT_FALSE(archive.OpenMemory(none.data(), none.size()));
        EXPECT_EQ(archive.OpenError(), ZIP_ER_NOZIP) << none;
    }
    // The directory runs into its end record.
    std::string runs = good;
    const size_t end = runs.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    runs[end + 12] = static_cast<char>(runs[end + 12] + 1);
    EXPECT_FALSE(archive.OpenMemory(runs.data(), runs.size()));
    EXPECT_EQ(archive.OpenError(), ZIP_ER_INCONS);
}

}  // namespace
